// The collaboration protocol over the Memory Server's shared memory: identity
// handshake and the exchange of the two users' poses.
#ifndef KOLM_COMMFUNCS_H
#define KOLM_COMMFUNCS_H

#define CLIENT_ONE 11
#define CLIENT_TWO 22

// Connects to the Memory Server named by KOLM_SERVER ("host" or "host:port";
// unset: 127.0.0.1 port 1001) and claims an identity: -1 when not connected,
// 0 when connected without an identity, else CLIENT_ONE or CLIENT_TWO. A
// malformed KOLM_SERVER ends the program with status 1.
void ConnectToTheServer(int& id);
int IsPartnerOnLine();
void LeDadosDaMemoriaRemota(double* position, double& heading);
void GravaDadosNaMemoriaRemota(double* position, double heading);

#endif
