/*
 * folderwell: writes one Outlook data file (Unicode PST) in a single pass.
 *
 * Conventions that hold for every function below:
 *
 * Handles. pstw_writer, pstw_message and pstw_event are opaque pointers to
 * objects of the library. The caller owns each handle from its create function
 * to its destroy function (pstw_destroy_writer, pstw_destroy_message,
 * pstw_destroy_event) and must not use it afterwards. Handing a record to a
 * writer copies it: the record handle stays the caller's and may be changed,
 * handed over again or destroyed right after the call.
 *
 * Strings. Text arguments are NUL-terminated UTF-8. A null pointer stands for
 * the empty string, except where a function names another default. Every text
 * is copied before the function returns. A text ends at its first NUL byte:
 * what follows it is never seen, so a text cannot carry a NUL. Invalid UTF-8
 * is not refused: its bad bytes are written as U+FFFD.
 *
 * Times. Signed 64-bit counts of seconds since 1970-01-01 00:00:00 UTC. The
 * records keep them as 100-nanosecond ticks. A time must lie within what a
 * FILETIME holds: from PSTW_TIME_MIN (1601-01-01 00:00:00 UTC) to PSTW_TIME_MAX
 * inclusive. A setter given a time outside that range changes nothing: the
 * record keeps its previous value.
 *
 * Failure results. Nothing is thrown and no error text is reported. Functions
 * that make a handle return NULL on failure; functions that make a folder or
 * an item return its id (never 0) or 0 on failure; pstw_close returns 1 on
 * success and 0 on failure; the other functions return nothing. A record
 * function that fails (memory exhausted) leaves the record as it was.
 *
 * Null handles. Every function given a null handle returns at once: NULL or 0
 * where it has a result, nothing otherwise.
 *
 * What may surprise a caller:
 * - Mail goes only into top-level folders. The folder name of
 *   pstw_writer_add_message and pstw_add_message_simple is never split:
 *   "Work/2024" makes (or finds) one folder of that whole name directly under
 *   the root. Only the folder path of pstw_writer_add_event is split at "/".
 * - pstw_create_folder makes a new folder on every call: calling it twice
 *   with one name gives two folders of that name. Mail and events added by
 *   name go to the folder created last under that name.
 * - A folder created with an empty or null name is shown as "Unnamed Folder".
 * - A folder is a mail folder (IPF.Note) or a calendar (IPF.Appointment) by
 *   the first item it holds: a calendar when that is an event, a mail folder
 *   otherwise. The default folders (Inbox, Outbox, Sent Items, Deleted Items,
 *   Drafts) are always mail folders, and a folder that holds nothing is one.
 *   A mixed folder, one that holds both mail and events, keeps that kind:
 *   every item is in the file and readers list them all, but Outlook shows
 *   the folder as a folder of its kind. Keep events and mail apart for a
 *   calendar that shows every event.
 * - Bodies. Some readers show a message's plain-text body only: a message
 *   with an HTML body alone shows empty there. For every reader to show a
 *   body, give a plain body (pstw_message_set_body_plain), with the HTML
 *   beside it when there is one.
 * - A subject is stored as Outlook stores it, behind a two-character prefix
 *   header; readers show the subject exactly as given, also one that begins
 *   with U+0001.
 * - Recipient and attendee types other than 1 (To), 2 (Cc) and 3 (Bcc) are
 *   written as To.
 * - One output file has one writer at a time: pstw_create_writer returns NULL
 *   while another writer (of this or another process) holds the file.
 * - An attachment holds at most 4,294,967,295 bytes (4 GiB - 1): the file
 *   keeps an attachment's size in 32 bits. pstw_writer_add_message refuses a
 *   mail with a larger attachment and returns 0: the whole mail is lost,
 *   nothing of it is written, and the writer goes on with the next item.
 *   Leave such an attachment out, or split it, before adding the mail.
 * - A folder keeps a row of every item (its subject, sender and recipients'
 *   line among it) in one block tree, which holds at most 4 GiB - 1: an
 *   item whose row would pass that is refused (its add function returns 0)
 *   and the writer goes on; put further items into another folder.
 * - While it writes, a writer keeps the older records that pstw_close needs
 *   in a temporary file of the system's temporary folder (TMPDIR, or TMP on
 *   Windows): readable by its owner alone, without a name in the folder and
 *   gone when the writer is destroyed or the process ends. Without a usable
 *   temporary folder they stay in memory. A writer whose temporary file
 *   another program shortens or changes fails: pstw_close returns 0. What
 *   each folder needs at close stays in memory until then: a few KB a
 *   folder (about 2.1 KB; 100,000 folders of one mail each peak at about
 *   207 MiB).
 *
 * What readers lose. The file holds all of the following as the format
 * requires; some readers read less of it (as of readpst 0.6.76 and
 * pst-extractor 1.12.0; pffexport 20180714 reads all of it):
 * - A mail of more than 340 subnodes, that is its attachments plus one for
 *   its attachment table plus one for its recipient table (339 attachments
 *   and a recipient, or 340 attachments without one), has a subnode tree of
 *   two levels, which readpst does not read: it shows the mail without any
 *   attachment. Up to 338 attachments with recipients, or 339 without, every
 *   reader shows them all.
 * - A recipient name or address longer than 1,790 UTF-16 units is kept
 *   outside the recipient table's heap: pst-extractor shows it empty.
 * - An attachment file name longer than 1,790 UTF-16 units: readpst shows
 *   the attachment without its name (its bytes are kept).
 *
 * Threads. A writer and the records handed to it are used by one thread at a
 * time; different writers and records may be used on different threads.
 */
#ifndef FOLDERWELL_PSTW_H
#define FOLDERWELL_PSTW_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(FOLDERWELL_BUILDING)
#define FOLDERWELL_API __declspec(dllexport)
#elif defined(FOLDERWELL_STATIC)
/* Linked in from a static library rather than imported from the DLL. */
#define FOLDERWELL_API
#else
#define FOLDERWELL_API __declspec(dllimport)
#endif
#else
#define FOLDERWELL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Earliest and latest time, in seconds since 1970, that a FILETIME holds. */
#define PSTW_TIME_MIN (-INT64_C(11644473600))
#define PSTW_TIME_MAX INT64_C(910692730085)

typedef struct pstw_writer_handle* pstw_writer;
typedef struct pstw_message_handle* pstw_message;
typedef struct pstw_event_handle* pstw_event;

/* ---- Writer ---------------------------------------------------------------
 * pstw_create_writer creates the output file (and missing parent folders)
 * with its root and default folders; a null path means "out.pst". It holds
 * the file exclusively until pstw_close: while another writer holds it, it
 * returns NULL and leaves that file untouched. Returns NULL when the file
 * cannot be made. */
FOLDERWELL_API pstw_writer pstw_create_writer(const char* output_path);

/* Finishes and closes the file (padded to at least 256 KiB). Returns 1 on
 * success, also when the writer was already closed, and 0 on failure or for
 * a null handle; 0 also when the file was removed (or its folder deleted)
 * while it was written. The writer must still be destroyed. */
FOLDERWELL_API int pstw_close(pstw_writer writer);

/* Closes the file if it is still open (a failure is ignored) and frees the
 * writer. */
FOLDERWELL_API void pstw_destroy_writer(pstw_writer writer);

/* Adds a new folder directly under the root, also when one of that name
 * exists; the name is not split; an empty or null name gives "Unnamed
 * Folder". Returns the folder id, or 0. */
FOLDERWELL_API uint64_t pstw_create_folder(pstw_writer writer, const char* name);

/* Adds a copy of the message to the folder of that name (null: "Inbox"),
 * creating it under the root when there is none. Returns the item id, or 0,
 * also when an attachment holds 4 GiB or more: then nothing of the mail is
 * written. */
FOLDERWELL_API uint64_t pstw_writer_add_message(pstw_writer writer, const char* folder_name,
                                                pstw_message message);

/* Adds a message made from a subject, a plain body and the current time to
 * the folder of that name (null: "Inbox"). Returns the item id, or 0. */
FOLDERWELL_API uint64_t pstw_add_message_simple(pstw_writer writer, const char* folder_name,
                                                const char* subject, const char* body_plain);

/* Adds a copy of the event to the folder path, split at "/" with empty parts
 * dropped, whose folders are found or created under the root; a null path,
 * or one without a name in it ("", "/"), means "Calendar". Returns the item
 * id, or 0, also when the event lasts longer than 2^31 - 1 minutes (either
 * way), which the calendar cannot hold. */
FOLDERWELL_API uint64_t pstw_writer_add_event(pstw_writer writer, const char* folder_path,
                                              pstw_event event);

/* ---- Messages ------------------------------------------------------------
 * A new message has every text empty, no recipients, no attachments and
 * time 0. */
FOLDERWELL_API pstw_message pstw_create_message(void);
FOLDERWELL_API void pstw_destroy_message(pstw_message message);

/* The subject, plain-body and HTML-body setters accept a message or an event
 * handle: on an event they set its subject, plain body and location. */
FOLDERWELL_API void pstw_message_set_subject(pstw_message message, const char* subject);
FOLDERWELL_API void pstw_message_set_body_plain(pstw_message message, const char* body);
FOLDERWELL_API void pstw_message_set_body_html(pstw_message message, const char* html);
FOLDERWELL_API void pstw_message_set_sender(pstw_message message, const char* name,
                                            const char* address);
/* Refused (record unchanged) outside PSTW_TIME_MIN..PSTW_TIME_MAX. */
FOLDERWELL_API void pstw_message_set_time(pstw_message message, int64_t seconds);
/* type: 1 To, 2 Cc, 3 Bcc; any other value is written as To. */
FOLDERWELL_API void pstw_message_add_recipient(pstw_message message, const char* name,
                                               const char* address, int32_t type);
/* Copies size bytes; size 0 adds an empty attachment (the data pointer may
 * then be null); a null data pointer with a size above 0 adds nothing. A
 * null file name means "attachment". An attachment of 4 GiB or more is
 * copied, but the writer refuses its mail (pstw_writer_add_message). */
FOLDERWELL_API void pstw_message_add_attachment(pstw_message message, const char* filename,
                                                const void* data, uint64_t size);

/* ---- Events --------------------------------------------------------------
 * A new event has empty texts, start and end 0, busy status 2, meeting status
 * 0, a reminder of 15 minutes switched on and no recurrence (interval 1). */
FOLDERWELL_API pstw_event pstw_create_event(void);
FOLDERWELL_API void pstw_destroy_event(pstw_event event);

/* The subject, plain-body and location setters accept an event or a message
 * handle: on a message they set its subject, plain body and HTML body. */
FOLDERWELL_API void pstw_event_set_subject(pstw_event event, const char* subject);
FOLDERWELL_API void pstw_event_set_body_plain(pstw_event event, const char* body);
FOLDERWELL_API void pstw_event_set_location(pstw_event event, const char* location);
/* Refused (record unchanged) outside PSTW_TIME_MIN..PSTW_TIME_MAX. The end
 * may lie before the start. */
FOLDERWELL_API void pstw_event_set_start_time(pstw_event event, int64_t seconds);
FOLDERWELL_API void pstw_event_set_end_time(pstw_event event, int64_t seconds);
/* Any non-zero flag means true. */
FOLDERWELL_API void pstw_event_set_all_day(pstw_event event, int32_t flag);
FOLDERWELL_API void pstw_event_set_busy_status(pstw_event event, int32_t value);
FOLDERWELL_API void pstw_event_set_meeting_status(pstw_event event, int32_t value);
FOLDERWELL_API void pstw_event_set_organizer(pstw_event event, const char* name,
                                             const char* address);
/* type: 1 required (To), 2 optional (Cc), 3 resource (Bcc); kept as given,
 * any other value is written as To. */
FOLDERWELL_API void pstw_event_add_attendee(pstw_event event, const char* name, const char* address,
                                            int32_t type);
/* Daily recurrence every interval days, 1 to 999; the weekday mask keeps its
 * value. Refused (record unchanged) outside 1..999. */
FOLDERWELL_API void pstw_event_set_recurrence_daily(pstw_event event, int32_t interval);
/* Weekly recurrence every interval weeks, 1 to 99, on the days of the mask
 * (bit 0 Sunday to bit 6 Saturday; no day: the start's weekday). Refused
 * (record unchanged) outside 1..99. */
FOLDERWELL_API void pstw_event_set_recurrence_weekly(pstw_event event, int32_t interval,
                                                     int32_t weekday_mask);

#ifdef __cplusplus
}
#endif

#endif /* FOLDERWELL_PSTW_H */
