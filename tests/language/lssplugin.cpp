// A language plug-in for the dictionary's tests. Built twice: as
// lssplugin_ok.so, whose start registers one stemmer component
// ("pluginstem") and succeeds, and as lssplugin_fail.so, whose start
// registers two components and then reports failure.
#include "language/dictionary.h"
#include "language/subcomponents.h"

namespace {

class PluginComponent : public QelStemmerComponent {
public:
    explicit PluginComponent(const char* sub) { spec_.subProtocol = sub; spec_.name = sub; }
    int operator==(const QelComponentSpec& s) const override { return QelComponent::operator==(s); }
    int operator==(const QelComponent& c) const override { return QelComponent::operator==(c); }
    QelLangSysRTTI* makeInstance(VekMsg*&) const override { return nullptr; }
};

}  // namespace

extern "C" QEL_EXPORT int VekLibInit(long) {
    VekMsg* err = nullptr;
    QelComponentDictionary* d = vkComponentDictionary(nullptr, err);
    if (!d) return 0;
#ifdef QEL_PLUGIN_FAILS
    (void)d->registerComponent(new PluginComponent("pluginfail1"));
    (void)d->registerComponent(new PluginComponent("pluginfail2"));
    return 0;
#else
    return d->registerComponent(new PluginComponent("pluginstem")) == nullptr;
#endif
}

extern "C" QEL_EXPORT int VekLibQuit(long) { return 0; }
