// The component dictionary: the process-wide registry of language
// components, and the language plug-ins that add to it.
//
// Entries keep registration order and are never sorted; registering a
// component equal to one already present adds a second entry. A search lists
// every component whose protocol and subprotocol match a component spec, in
// that order, and callers take the first, so the built-in components (which
// library start registers first) win over plug-in components of the same
// protocol and subprotocol: a plug-in can only add new subprotocols.
//
// Plug-ins are the ".so" files of <library directory>/prod/lss. Each is
// loaded and its "VekLibInit"(0) called; it registers its components through
// vkComponentDictionary and registerComponent and answers nonzero for
// success. When it answers 0, everything it registered is removed again.
// A directory or file that anyone but its owner (or root) could change is
// refused, and a file that is not a library is passed over with a warning:
// the loading goes on with the next file.
#ifndef QEL_LANGUAGE_DICTIONARY_H
#define QEL_LANGUAGE_DICTIONARY_H

#include "qel25m.h"

#include <vector>

#include "component.h"
#include "qel/filename.h"
#include "qel/searchpath.h"

// The result of a search: the matching components (not owned).
class QEL_EXPORT QelComponentList : public VekReference {
public:
    [[nodiscard]] virtual VekMsg* count(long& n);
    // An index outside the list throws std::out_of_range.
    [[nodiscard]] virtual VekMsg* at(long i, QelComponent*& out);
    void add(QelComponent* c) { items_.push_back(c); }

private:
    std::vector<QelComponent*> items_;
};

class QEL_EXPORT QelComponentIterator {
public:
    // Holds a reference to the list.
    explicit QelComponentIterator(QelComponentList* list);
    QelComponentIterator(const QelComponentIterator&) = delete;
    QelComponentIterator& operator=(const QelComponentIterator&) = delete;
    ~QelComponentIterator();
    void reset() { position_ = 0; }
    // 1 and the next component, or 0 at the end (or with err set).
    int next(QelComponent*& out, VekMsg*& err);

private:
    long position_ = 0;
    QelComponentList* list_;
};

class QEL_EXPORT QelComponentDictionary : public VekReference {
public:
    struct Entry {
        VekString library;  // the plug-in that registered it; empty otherwise
        QelComponent* component;
    };

    ~QelComponentDictionary() override;

    // A new iterator over the matching components (the caller deletes it);
    // none: 0x55023 with the protocol and subprotocol, out null.
    [[nodiscard]] virtual VekMsg* findComponents(const QelComponentSpec& spec,
                                                 QelComponentIterator*& out, int = 0);
    // The dictionary owns the component from then on.
    [[nodiscard]] virtual VekMsg* registerComponent(QelComponent* component, int = 0);
    // Every plug-in of a directory (a name without file part), or one file.
    [[nodiscard]] virtual VekMsg* loadComponentLibraries(const VekFilename& where, int flag = 0);
    // Removes the first entry equal to the component and destroys it (and the
    // caller's object when that is another one); the pointer becomes null.
    // None: 0x55023, the caller's object left alone.
    [[nodiscard]] virtual VekMsg* removeComponent(QelComponent*& component);
    [[nodiscard]] virtual VekMsg* unloadComponentLibraries(const VekFilename& where, int flag = 0);
    [[nodiscard]] virtual VekMsg* reserved();

    // Loads one plug-in and runs its start entry.
    [[nodiscard]] VekMsg* initComponentLibrary(const VekString& file, int flag);
    [[nodiscard]] VekMsg* quitComponentLibrary(const VekString& file);

    long entries() const { return static_cast<long>(entries_.size()); }
    const Entry& entry(long i) const { return entries_.at(static_cast<std::size_t>(i)); }

private:
    friend QelComponentDictionary* vkComponentDictionary(const VekSearchPath*, VekMsg*&);
    QelComponentDictionary();

    // Directory entries not beginning with '.', joined to the directory.
    [[nodiscard]] VekMsg* libraryFiles(const VekFilename& where, std::vector<VekString>& files);

    std::vector<Entry> entries_;
};

// The process's dictionary, made on the first call (then each directory of
// the path, when given, has its plug-ins loaded; a failure destroys the
// half-built dictionary and answers null with err set).
QEL_EXPORT QelComponentDictionary* vkComponentDictionary(const VekSearchPath* path, VekMsg*& err);
// The dictionary when it exists, else null (nothing is made).
QEL_EXPORT QelComponentDictionary* vkExistingComponentDictionary();

// Library start: registers the frame, the stop-word list and the standard
// components, in that order, then loads the plug-ins of
// <libraryDirectory>/prod/lss. Failures are reported as warnings; start goes
// on. The library-wide reference to the dictionary is held until
// stopLanguageComponents. Returns 1.
QEL_EXPORT int startLanguageComponents(const char* libraryDirectory);
// Library stop: drops that reference; the last one destroys the dictionary
// and every registered component.
QEL_EXPORT void stopLanguageComponents();

// The registrars behind startLanguageComponents (1 on success, else 0 with
// the failure reported as a warning).
int registerMainLssComponents();
int registerStd8LssComponents();

#endif
