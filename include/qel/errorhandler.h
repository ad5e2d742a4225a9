// The message sink: numbered and formatted messages of levels 1 to 7 that
// reach the client's three callbacks (information, warning, internal) or the
// error log.
//
//   level 1 information, 2 warning, 3 severe, 4 and 5 client levels: a
//   printf format of the caller's own (never a text read from a file) and
//   its arguments;
//   level 6 internal and 7 API-call trace: a message number of
//   "err_msgs.qel" (at most four digits) and up to nine string arguments
//   substituted for "%1".."%9". Texts of that file are never printf formats:
//   a "%s" in one is delivered as it stands. Callers format numbers with
//   decimal() first.
//
// Delivery by level (a missing callback drops the message):
//   1        information callback
//   2        warning callback, or the internal one when there is none
//   3, 4     internal callback; then the warning callback, or the internal
//            one once more when there is none
//   5, 6, 7  internal callback
//   other    "QelErrorHandler: unknown message type <level>\n" to the
//            internal callback
// Level 7 is delivered only while API-call auditing is on
// (vkApiCallAuditing), and sMessage and vkMessage drop it always. A level-6
// message reads "[ERR nnnn] " followed by the number's text ("[ERR nnnn] \n"
// when the file lacks the number); a level-7 one "[QELLOG] " and the text
// ("[QELLOG] [ERR nnnn] \n"). A message is at most 2000 characters after its
// tag: a longer one is replaced by the notice "sMessage: vsprintf overflowed
// internal buffer, could be a problem!\n" to the internal callback (the
// warning one when there is none).
//
// The numbered texts come from "err_msgs.qel" in the library directory
// (getQELSystemDir) joined with the name the first handler stored; its lines
// are read once and kept until the file changes.
//
// All handlers of the process share one state (made by the first, freed by
// the last): the callbacks sMessage uses and the error log. When a handler
// arrives whose internal callback differs from the shared one, internal
// messages can go to neither client, so the shared internal callback becomes
// null and an error log is made in that handler's log directory: a new file
// "qelog<unique>.txt" (created exclusively; an existing file is never
// replaced). From then on sMessage's internal messages are appended to it,
// each reaching the file at once. The last handler removes the log when it
// is empty and otherwise announces it: "***** See <name> for error log *****".
//
// Single-threaded, like the rest of the library.
#ifndef QEL_ERRORHANDLER_H
#define QEL_ERRORHANDLER_H

#include <cstdarg>
#include <initializer_list>

#include "qel/vekerror.h"

struct QelTextHandle;

typedef void (*QelMessageCallback)(char*);

class QEL_EXPORT QelErrorHandler {
public:
    // dir: the directory of "err_msgs.qel" (null: none, the name is then
    // looked up in the library directory alone); logDir: where an error log
    // is made when this handler's internal callback differs from the shared
    // one (null: the current directory). When the shared state cannot be
    // made, created() is 0 and "Resource dictionary too small\n" goes to the
    // internal callback.
    QelErrorHandler(QelMessageCallback info, QelMessageCallback warn, QelMessageCallback internal,
                    const char* dir = nullptr, const char* logDir = nullptr);
    virtual ~QelErrorHandler();
    QelErrorHandler(const QelErrorHandler&) = delete;
    QelErrorHandler& operator=(const QelErrorHandler&) = delete;

    // Levels 2, 1 and 3 through this handler's callbacks.
    virtual void warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual void information(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Level 6: message n of "err_msgs.qel" with up to nine arguments (a null
    // one ends the list), through this handler's callbacks.
    virtual void internal(long n, std::initializer_list<const char*> args = {});
    virtual void severe(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Message 1 at level 6, then message n at level 7.
    virtual void log(long n, std::initializer_list<const char*> args = {});
    // Replace this handler's callback (and the shared one when this is the
    // only live handler); the old callback of this handler.
    virtual QelMessageCallback infoMessage(QelMessageCallback cb);
    virtual QelMessageCallback warnMessage(QelMessageCallback cb);
    virtual QelMessageCallback internalMessage(QelMessageCallback cb);

    int created() const { return created_; }

    // The callbacks sMessage uses (0 while no handler lives).
    static QelMessageCallback InfoMessage();
    static QelMessageCallback WarnMessage();
    static QelMessageCallback InternalMessage();
    // sMessage's internal writer: the shared internal callback when set,
    // else an append to the error log when there is one, else nothing.
    static void InternalMessage(char* text);
    // The error log's name; "" while there is none.
    static const char* LogName();

    // Formats and routes one message of levels 1 to 5 (a printf format and
    // its arguments) through the given callbacks.
    static void ProcessAndPrint(QelMessageCallback internal, QelMessageCallback info,
                                QelMessageCallback warning, long level, const char* format,
                                va_list args);
    // Formats and routes message n of "err_msgs.qel" with nargs string
    // arguments (at most nine are used; a null one ends them). Levels 6 and 7
    // get their tags; any other level routes the "[ERR nnnn] " form by its
    // row of the table.
    static void ProcessAndPrint(QelMessageCallback internal, QelMessageCallback info,
                                QelMessageCallback warning, long level, long n,
                                const char* const* args, int nargs);

protected:
    int created(int v) { created_ = v; return 1; }

private:
    // The message-file name of the shared state ("" without one).
    static const char* gSysFile();
    void print(long level, const char* format, va_list args);

    int created_ = 0;
    QelMessageCallback info_;
    QelMessageCallback warn_;
    QelMessageCallback internal_;
};

// The C++ form of sMessage(6 or 7, n, ...) for the library's own call sites:
// message n at level 6 through the shared callbacks; level 7 is dropped.
void vkMessage(long level, long n, std::initializer_list<const char*> args = {});

// The C functions of this part are declared by the C interface.
#include "qel25m.h"

#endif
