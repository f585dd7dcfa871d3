// The collaboration protocol over the Memory Server's shared memory: identity
// handshake and the exchange of the two users' poses.
#ifndef KOLM_COMMFUNCS_H
#define KOLM_COMMFUNCS_H

#define CLIENT_ONE 11
#define CLIENT_TWO 22

// Connects to the Memory Server named by KOLM_SERVER ("host" or "host:port";
// unset: 127.0.0.1 port 1001) and claims an identity: -1 when not connected,
// 0 when connected without an identity (the slot of ONE holds a stranger's
// value, or both identities are held), else CLIENT_ONE or CLIENT_TWO. A claim
// is kept only if the token written beside it survives a wait for rival
// claims. KOLM_TIMEOUT (seconds) bounds every later wait for the server. A
// malformed KOLM_SERVER or KOLM_TIMEOUT ends the program with status 1.
void ConnectToTheServer(int& id);
// Takes the partner's replies that have come and, once the previous batch is
// wholly answered, asks for the next: the partner's identity slot and, while
// the partner is on line, its pose. Never waits.
void RequestPartnerData();
// 1 when the newest reply of the partner's identity slot held the partner's
// identity and a pose of it has come; sends nothing.
int IsPartnerOnLine();
// The newest pose of the partner received.
void LeDadosDaMemoriaRemota(double* position, double& heading);
// Queues the own pose; a pose still unsent is replaced by the newer one.
void GravaDadosNaMemoriaRemota(double* position, double heading);
// Gives the identity back (its slot becomes 0) and waits, within the time-out,
// until the server has it.
void LeaveTheServer();

#endif
