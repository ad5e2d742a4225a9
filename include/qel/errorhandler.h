// The message sink: numbered and formatted messages of levels 1 to 7 that
// reach the client's three callbacks (information, warning, internal) or the
// error log.
//
//   level 1 information, 2 warning, 3 severe, 4 and 5 client levels: a
//   printf format of the caller's own and its arguments;
//   level 6 internal and 7 API-call trace: a message number of
//   "err_msgs.qel" (at most four digits) and up to nine string arguments
//   substituted for "%1".."%9". Texts of that file are never printf formats;
//   callers format numbers with decimal() first.
#ifndef QEL_ERRORHANDLER_H
#define QEL_ERRORHANDLER_H

#include <initializer_list>

#include "qel/vekerror.h"

typedef void (*QelMessageCallback)(char*);

class QelErrorHandler {
public:
    // dir: the directory of "err_msgs.qel" (null: none); logDir: where an
    // error log is made when handlers with different internal callbacks
    // live in one process.
    QelErrorHandler(QelMessageCallback info, QelMessageCallback warn, QelMessageCallback internal,
                    const char* dir = nullptr, const char* logDir = nullptr);
    virtual ~QelErrorHandler();
    QelErrorHandler(const QelErrorHandler&) = delete;
    QelErrorHandler& operator=(const QelErrorHandler&) = delete;

    virtual void warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual void information(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Level 6: message n of "err_msgs.qel" with its arguments.
    virtual void internal(long n, std::initializer_list<const char*> args = {});
    virtual void severe(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Message 1 at level 6, then message n at level 7.
    virtual void log(long n, std::initializer_list<const char*> args = {});
    virtual QelMessageCallback infoMessage(QelMessageCallback cb);
    virtual QelMessageCallback warnMessage(QelMessageCallback cb);
    virtual QelMessageCallback internalMessage(QelMessageCallback cb);

    int created() const { return created_; }

    // The callbacks sMessage uses (shared by the process's handlers).
    static QelMessageCallback InfoMessage();
    static QelMessageCallback WarnMessage();
    static QelMessageCallback InternalMessage();
    // sMessage's internal writer: the shared internal callback, else the log.
    static void InternalMessage(char* text);

protected:
    int created(int v) { created_ = v; return 1; }

private:
    int created_ = 0;
    QelMessageCallback info_;
    QelMessageCallback warn_;
    QelMessageCallback internal_;
};

// The C++ form of sMessage for the library's own call sites.
void vkMessage(long level, long n, std::initializer_list<const char*> args = {});

extern "C" {
// Levels 1-5: a printf format and its arguments. Levels 6 and 7: a message
// number, then up to nine const char* arguments ended by a null pointer.
void sMessage(long level, ...);
int sResultString(VekMsg* result, void* textHandle);
void sResultReportWarning(VekMsg* result);
void sResultReportUserDefined(const char* text);
long sResultCauseCode(VekMsg* result);
}

#endif
