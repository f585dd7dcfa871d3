// The collaboration protocol's public face: the session (Kolm_Session) with
// its identity table and claims (Kolm_Identities) and its tracking of the
// other users (Kolm_Partners), as the application calls it.
#include "Kolm_CommFuncs.h"
#include "Kolm_Session.h"
#include "Kolm_SharedObjects.h"

using KolmLayout::IDENTITIES;
using KolmLayout::IDENTITY_COUNT;

void ConnectToTheServer(int& id)
{
    id = StartSession();
}

void RequestPartnerData()
{
    StepSession();
}

int CurrentIdentity()
{
    return SessionIdentity();
}

int IdentityNumber(int identity)
{
    const KolmLayout::IdentityRow* r = KolmLayout::RowOfIdentity(identity);
    return r != nullptr ? r->number : 0;
}

// The partner of the two-user session: for ONE, TWO; for TWO, ONE; none for
// users 3 to 8.
static int PartnerRow()
{
    int mine = SessionRow();
    if (mine < 0 || !IDENTITIES[mine].original)
        return -1;
    for (int i = 0; i < IDENTITY_COUNT; i++)
        if (i != mine && IDENTITIES[i].original)
            return i;
    return -1;
}

static int RowOfNumber(int number)
{
    return number >= 1 && number <= KOLM_MAX_USERS ? number - 1 : -1;
}

int IsPartnerOnLine()
{
    int row = PartnerRow();
    return row < 0 ? 0 : SessionRowOnLine(row);
}

void LeDadosDaMemoriaRemota(double* position, double& heading)
{
    SessionPoseOfRow(PartnerRow(), position, heading);
}

int IsUserOnLine(int number)
{
    int row = RowOfNumber(number);
    return row < 0 ? 0 : SessionRowOnLine(row);
}

void LeDadosDoUsuario(int number, double* position, double& heading)
{
    SessionPoseOfRow(RowOfNumber(number), position, heading);
}

void GravaDadosNaMemoriaRemota(double* position, double heading)
{
    SessionWritePose(position, heading);
}

void LeaveTheServer()
{
    // What this copy carries is laid down before the identity goes back.
    LeaveSharedObjects();
    LeaveSession();
}
