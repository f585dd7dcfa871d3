// The session with the Memory Server: its settings, the connection and its
// phases (connecting, claiming, in session, waiting for an identity), the
// back-off between attempts, the own pose and heartbeat, and leaving. It never
// gives up: a copy without a server runs alone and keeps trying, and a copy
// refused an identity waits for one to free.
#ifndef KOLM_SESSION_H
#define KOLM_SESSION_H

// Reads KOLM_SERVER, KOLM_TIMEOUT and the key settings (a malformed one ends
// the program with status 1), starts the connection and the claim, and gives
// them a moment: returns within half a second whatever the server does, the
// identity as it stands then (-1 until one is settled).
int StartSession();
// One frame's work, never waiting.
void StepSession();
// The identity as the application shows it: -1 not connected (or still
// claiming), 0 connected without an identity, else the identity held.
int SessionIdentity();
// The row of the identity held, -1 for none.
int SessionRow();
// Whether the user of row is present, and its pose to draw in this frame.
int SessionRowOnLine(int row);
void SessionPoseOfRow(int row, double* position, double& heading);
// Queues the own pose and, often enough, the heartbeat.
void SessionWritePose(const double* position, double heading);
// The users' hand entries as the session saw them while an identity is held
// (null otherwise); *mayWrite (when asked) tells whether the server was seen
// to hold the claim recently enough for the own writes.
struct HandsSeen;
HandsSeen* SessionHands(bool* mayWrite);
// Gives the identity back and waits, within the time-out, until the server has
// it; the session does nothing more afterwards.
void LeaveSession();

// What the server is known to do: the swap and the watch (-1 not yet known, 0, 1).
int SessionServerSwaps();
int SessionServerWatches();
// The server as console lines name it (host:port).
const char* SessionServerLabel();
// When the identity held now was won (MonotonicMilliseconds); -1 without one.
double SessionHeldSince();

#endif
