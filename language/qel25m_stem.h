/* The stemming functions of the C interface. Each takes a text buffer of
 * the library (QelTextBuffer) and returns null, or a result (VekMsg) that
 * the caller reads or reports.
 *
 *   vkEnglStem        English suffix stripping of upper-case text; a word of
 *                     more than 255 bytes, or in lower case, stays as it is.
 *   vkItalianStem     the Italian ending cascade over the word in upper case
 *                     (plain upper-case map: 'a'..'z' and the foreign
 *                     lower-case letters).
 *   vkFrenchStem      the French morphology image "french.cns" of the library
 *                     directory, loaded on first use; without one, result
 *                     344270 (French stemming not supported) and the text
 *                     unchanged.
 *   vkOverridableStem the replaceable stemming hook; the library's hook
 *                     returns its argument, so the text ends at its first
 *                     NUL byte.
 * An empty text is left alone by every one of them; a null text is taken as
 * an empty one. A changed text has its cursor at 0.
 */
#ifndef QEL_LANGUAGE_QEL25M_STEM_H
#define QEL_LANGUAGE_QEL25M_STEM_H

#ifdef __cplusplus
class QelTextBuffer;
class VekMsg;
#define QEL_STEM_NODISCARD [[nodiscard]]
extern "C" {
#else
typedef struct QelTextBuffer QelTextBuffer;
typedef struct VekMsg VekMsg;
#define QEL_STEM_NODISCARD __attribute__((warn_unused_result))
#endif

QEL_STEM_NODISCARD VekMsg* vkEnglStem(QelTextBuffer* text);
QEL_STEM_NODISCARD VekMsg* vkItalianStem(QelTextBuffer* text);
QEL_STEM_NODISCARD VekMsg* vkFrenchStem(QelTextBuffer* text);
QEL_STEM_NODISCARD VekMsg* vkOverridableStem(QelTextBuffer* text);

#ifdef __cplusplus
}
#endif

#endif
