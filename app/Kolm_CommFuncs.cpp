// Placeholder until the collaboration protocol lands: Kolm runs alone.
#include "Kolm_CommFuncs.h"

void ConnectToTheServer(int& id)
{
    id = -2;
}
int IsPartnerOnLine()
{
    return 0;
}
void LeDadosDaMemoriaRemota(double*, double&) {}
void GravaDadosNaMemoriaRemota(double*, double) {}
