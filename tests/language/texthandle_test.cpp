#include <gtest/gtest.h>

#include "language/texthandle.h"

namespace {

TEST(TextHandle, NewSizedTextAndItsHeader) {
    QelTextHandle* t = sTextNew(nullptr, 40);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->self, t);
    EXPECT_EQ(t->self2, t);
    EXPECT_EQ(t->type, QelTextHandle::kTypeText);
    EXPECT_EQ(t->languageSystem, nullptr);
    ASSERT_EQ(vkTextBuffer(t), &t->buffer);
    EXPECT_EQ(t->buffer.size(), 48);  // capacity in multiples of 16
    EXPECT_EQ(t->buffer.length(), 0);
    EXPECT_EQ(sTextDelete(t), 0);
    EXPECT_EQ(sTextDelete(nullptr), 0);
}

TEST(TextHandle, BufferAccessRefusesWhatIsNotAText) {
    EXPECT_EQ(vkTextBuffer(nullptr), nullptr);
    QelTextHandle fake{nullptr, QelTextHandle::kTypeText, nullptr, nullptr, {}};
    EXPECT_EQ(vkTextBuffer(&fake), nullptr);
    QelTextHandle* t = sTextNew(nullptr, 0);
    ASSERT_NE(t, nullptr);
    t->type = 3;  // a token handle's code
    EXPECT_EQ(vkTextBuffer(t), nullptr);
    t->type = QelTextHandle::kTypeText;
    EXPECT_EQ(sTextDelete(t), 0);
}

// Deleting twice, a copied header, or a handle of another kind is refused
// with a number and nothing is freed (a double free would abort here, and
// the sanitizer build would report it).
TEST(TextHandle, DeleteRefusesWhatIsNotALiveText) {
    QelTextHandle* t = sTextNew(nullptr, 16);
    ASSERT_NE(t, nullptr);
    QelTextHandle copy{&copy, QelTextHandle::kTypeText, &copy, nullptr, {}};
    EXPECT_EQ(sTextDelete(&copy), QEL_ERR_NOT_LIVE);  // a text's header, never handed out
    long value = sResStrCreate("a value");
    ASSERT_NE(value, 0);
    EXPECT_EQ(sTextDelete(reinterpret_cast<QelTextHandle*>(value)), QEL_ERR_NOT_LIVE);
    EXPECT_EQ(sResDelete(&value), nullptr);
    EXPECT_EQ(sTextDelete(t), 0);
    EXPECT_EQ(sTextDelete(t), QEL_ERR_NOT_LIVE);
    EXPECT_EQ(vkTextBuffer(t), nullptr);
    EXPECT_NE(sResPrint(0, t), nullptr);  // a freed text is not written
}

}  // namespace
