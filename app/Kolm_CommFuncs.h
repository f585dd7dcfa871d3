// The collaboration protocol over the Memory Server's shared memory: identity
// handshake and the exchange of the two users' poses.
#ifndef KOLM_COMMFUNCS_H
#define KOLM_COMMFUNCS_H

#define CLIENT_ONE 11
#define CLIENT_TWO 22

// Connects to the Memory Server and claims an identity: -1 when not connected,
// 0 when connected without an identity, else CLIENT_ONE or CLIENT_TWO.
void ConnectToTheServer(int& id);
int IsPartnerOnLine();
void LeDadosDaMemoriaRemota(double* position, double& heading);
void GravaDadosNaMemoriaRemota(double* position, double heading);

#endif
