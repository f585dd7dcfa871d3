// The Memory Server's log on standard error. Lines go through a bounded buffer
// that is written without blocking, so a log nobody reads can never stop the
// server: when the buffer is full, lines are dropped and counted, and the count
// is reported once the buffer has drained. Events that can come in floods are
// counted and summarised at most once a second. With quiet, only fatal errors
// are written.
#ifndef KOLM_SERVERLOG_H
#define KOLM_SERVERLOG_H

#include <stdint.h>
#include <string>

// Takes over standard error for the log. Before this, and after ServerLogClose,
// lines are written straight away.
void ServerLogOpen(bool quiet);
// Writes what is left, waiting at most a second for a slow reader.
void ServerLogClose();

// One line ("kolm-memory-server: " and the text), unless quiet.
void ServerLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One line even when quiet: start-up errors and fatal errors.
void ServerLogFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One event of a kind that can repeat without bound (one and many name it in
// the singular and the plural, "malformed datagram dropped"). Nothing is
// written at once; at most once a second a line tells how many there were and
// the detail of the last one: "12 malformed datagrams dropped (last: ...)".
void ServerLogCount(const char* one, const char* many, const std::string& detail);

// A line for an event that is normally rare but can come in floods (a
// connection opened or closed): the first few of each kind in a second are
// written as they are, the rest are counted and summarised as "N more <many>".
void ServerLogOften(const char* many, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Writes what the descriptor takes now, and the summaries that are due.
void ServerLogFlush();
// The descriptor to wait on for writing while lines are waiting (-1 when there
// is none to wait on: a file, or nothing waiting).
int ServerLogWaitDescriptor();
// True while lines or summaries are waiting, so that the event loop wakes for them.
bool ServerLogBusy();

// Milliseconds of a steady clock.
uint64_t ServerClockMs();

#endif
