// The numbers of the messages the records layer reports: the message sink's
// numbers (err_msgs.qel, given to QelErrorHandler::internal) and the
// results' numbers (qel.vkx). Each is named for what its text in
// data/library.src says; the comment repeats the text.
#ifndef QEL_RECORDS_RECORDMESSAGES_H
#define QEL_RECORDS_RECORDMESSAGES_H

#include <cstdint>

// Message sink.
enum : int32_t {
    kQelMsgRecordReadersStillOpen = 46,    // Database %1 still has open tagged-text records; its record readers are not shut down
    kQelMsgTaggedCacheNotReady = 2468,     // Tagged-text records of database %1 cannot be opened: the open-file cache is not ready
    kQelMsgTaggedFileNotOpened = 2470,     // Cannot open the tagged-text file %1
    kQelMsgTaggedLineSeek = 2477,          // Cannot position a tagged-text record at %1 to seek a line
    kQelMsgTaggedLineOrigin = 2479,        // Cannot seek a line from origin %1
    kQelMsgTaggedRewind = 2481,            // Cannot rewind a tagged-text record to count its lines
    kQelMsgTaggedReturn = 2482,            // Cannot return to the read position after counting lines
    kQelMsgTaggedFieldSeek = 2486,         // Cannot position a record to seek a field
    kQelMsgFieldFirstLine = 2487,          // Cannot step back to the first line of a field
    kQelMsgTaggedRecordNotMade = 4139,     // Cannot make a tagged-text record
    kQelMsgRawBytesSeek = 4145,            // Cannot position the raw bytes of document %2 at %1
    kQelMsgNoRecordClass = 4148,           // No record class can make the record
    kQelMsgNoViewOfKind = 4149,            // No view of the requested kind can be made over the record
    kQelMsgViewChainNotCached = 4151,      // A cached chain of views could not be built
    kQelMsgNoViewChain = 4152,             // No chain of views serves the request
    kQelMsgViewNotMade = 4160,             // Cannot make the view %1 %2
    kQelMsgRecordFileNotOpened = 4185,     // Cannot open the record file %1
    kQelMsgClassKeySizes = 4192,           // Cannot find the key sizes of the record classes
    kQelMsgClassNotStarted = 4194,         // A record class cannot start for the database
    kQelMsgClassNotShutDown = 4195,        // A record class cannot shut down for the database
    kQelMsgIndexRecordNoDatabase = 4226,   // The record to index has no database
    kQelMsgIndexViewNoText = 4228,         // The view under the index-contents view serves no record text
    kQelMsgTransducerNotMade = 4233,       // Cannot make the text-lines transducer
    kQelMsgTransducerNoText = 4234,        // The view under the transducer serves no record text
    kQelMsgTransducerNoBuffers = 4236,     // Cannot make the buffers of the text-lines transducer
    kQelMsgClassNoKeys = 4276,             // Cannot make the keys to choose a record class
    kQelMsgRecordNameUnresolved = 4289,    // Cannot resolve a record's file name against its database
    kQelMsgRecordFileUnresolved = 4291,    // Cannot resolve the record's file name against its database
    kQelMsgFieldNotShown = 4426,           // The field is not shown by this view
    kQelMsgViewNoDatabase = 4439,          // The view has no database to select fields from
    kQelMsgLinesViewNoLines = 4445,        // The view under a lines view serves no text lines
    kQelMsgClientRecordNotOpened = 4504,   // The client's record cannot be opened
    kQelMsgClientRecordOverrun = 4505,     // A client record answered %1 bytes for a buffer of %2
    kQelMsgHandlerKeyLength = 4506,        // The record handler %1 handed back keys of an impossible length
    kQelMsgHandlerIncomplete = 4507,       // A record handler lacks a table or a required callback
    kQelMsgLineSeek = 4516,                // Cannot position %2 at %1 to read a line
    kQelMsgTransducerNextField = 4519,     // The text-lines transducer cannot step to the next field
    kQelMsgTaggedPoolNotMade = 4630,       // Cannot make the shared pool of %1 tagged-text files
    kQelMsgProtectedLine = 4636,           // Cannot decode a line of a protected record
};

// Results.
enum : int32_t {
    kQelReaderLibraryEntry = 0x50036,      // The reader library %2 has no entry %1
    kQelReaderLibrariesNotLoaded = 0x50037,  // Cannot load reader libraries from %1
    kQelReaderLibraryNotLoaded = 0x50038,  // The reader library %1 is not loaded
    kQelRemoteContainer = 0x50039,         // The record container %1 is remote; remote containers are not enabled
};

// Schema keys.
enum : long {
    kQelRecordKeyFields = 360601,  // 0x58099 the field list
};

#endif
