// The collaboration protocol over the Memory Server's shared memory: identity
// handshake, leases, reconnection and the exchange of the users' poses.
#ifndef KOLM_COMMFUNCS_H
#define KOLM_COMMFUNCS_H

#include "Kolm_Layout.h"

// Connects to the Memory Server named by KOLM_SERVER ("host", "host:port",
// "[v6addr]:port", "[v6addr]" or a bare IPv6 address; unset: 127.0.0.1 port
// 1001) and starts the claim of an identity, returning within half a second
// whatever the server does: -1 while not connected (or the claim goes on in
// the frames), 0 when connected without an identity (the slot of ONE holds a
// stranger's value, or all eight identities are held by live copies: the copy
// waits for one to free), else CLIENT_ONE, CLIENT_TWO, or CLIENT_THREE to
// CLIENT_EIGHT for a third and later copy. KOLM_TIMEOUT (seconds, default the
// lease and a second) bounds how long the link may move nothing. A malformed
// KOLM_SERVER or KOLM_TIMEOUT ends the program with status 1. No server, or a
// connection lost later, is not the end: the session keeps trying, with
// back-off, and claims by itself (see RequestPartnerData).
void ConnectToTheServer(int& id);
// The session's work of one frame, never waiting: reconnects with back-off
// after a loss, claims, takes the pushes and replies that have come (on a
// server without watches, keeps a window of reads of the others in flight)
// and checks that the own identity is still held.
void RequestPartnerData();
// The identity held now, as ConnectToTheServer reports it (-1, 0, CLIENT_ONE,
// ... CLIENT_EIGHT); it changes when the connection is lost or claimed again.
int CurrentIdentity();
// The user number of an identity (CLIENT_ONE 1, CLIENT_TWO 2, ... CLIENT_EIGHT
// 8); 0 for any other value.
int IdentityNumber(int identity);
// The partner of the two-user session (TWO for ONE, ONE for TWO): 1 while it
// holds its identity with a live heartbeat and a pose of its present session
// has come; always 0 for users 3 to 8. Sends nothing.
int IsPartnerOnLine();
// That partner's pose to draw in this frame: a little behind the newest pose
// received, between the two that bracket that moment.
void LeDadosDaMemoriaRemota(double* position, double& heading);
// The same for any other user, by number (1 to 8): whether it is on line,
// and its pose to draw in this frame.
int IsUserOnLine(int number);
void LeDadosDoUsuario(int number, double* position, double& heading);
// Queues the own pose and, every 0.1 s, the heartbeat that keeps the
// identity; a pose still unsent is replaced by the newer one. On watches an
// unchanged pose is sent again only now and then.
void GravaDadosNaMemoriaRemota(double* position, double heading);
// Gives the identity back (its token and slot become 0) and waits, within the
// time-out, until the server has it; the session then does nothing more.
void LeaveTheServer();

#endif
