/*
 * Sends the own hand's turn to the shared memory and gives back the other users' turns for
 * drawing. On the way out, ShareOwnHand makes a quaternion of the hand's matrix and writes it only
 * when OwnHandWriteDue finds it due; on the way in, TakeHands files received bytes by row and
 * HandOfUser turns a row into angle and axis. HandsSeen is the state between them: the last turn
 * written, and the entries received, the own one included.
 */
#include "Kolm_Hands.h"
#include "Kolm_Session.h"
#include "MemoryClient.h"

#include <cmath>
#include <cstring>

using KolmLayout::HAND_LENGTH;
using KolmLayout::HandOfRow;

// An entry whose length is this far from 1 is no turn (a stranger's bytes).
static const float UNIT_SLACK = 0.01f;

// Compares as numbers, so -0 counts as zero; an entry holding NaN does not.
static bool IsZero(const float* q)
{
    return q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 0;
}

void ResetHands(HandsSeen& h)
{
    // With written false again, a turned hand is written anew in the next claim even if it has not
    // moved since.
    h = HandsSeen();
}

void TakeHands(HandsSeen& h, int ownRow, unsigned short address, int length,
               const unsigned char* data)
{
    for (int row = 0; row < KOLM_MAX_USERS; row++)
    {
        unsigned short at = HandOfRow(row);
        // An entry cut by either end of the range is skipped whole, so a turn never mixes old and
        // new bytes.
        if (at < address || at + HAND_LENGTH > address + length)
            continue;
        memcpy(h.turn[row], data + (at - address), HAND_LENGTH);
        if (row == ownRow)
            h.ownSeen = true;
    }
}

void TurnOfMatrix(const float (*m)[4], float* q)
{
    bool identity = true;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            identity = identity && m[i][j] == (i == j ? 1.0f : 0.0f);
    if (identity)
    {
        q[0] = q[1] = q[2] = q[3] = 0;
        return;
    }
    // OpenGL keeps the matrix by columns: m[i][j] is row j, column i of the turn.
    auto r = [m](int row, int column) { return (double)m[column][row]; };
    double trace = r(0, 0) + r(1, 1) + r(2, 2);
    double x, y, z, w;
    // The largest of the four first, so that no division is by a small number.
    if (trace > 0)
    {
        // Here 1 + trace is 4w², so s is 4w. A quarter turn about z has trace 1: s = 2.828, w =
        // 0.707, z = 2 / 2.828 = 0.707.
        double s = 2 * sqrt(1 + trace);
        w = s / 4;
        x = (r(2, 1) - r(1, 2)) / s;
        y = (r(0, 2) - r(2, 0)) / s;
        z = (r(1, 0) - r(0, 1)) / s;
    }
    else if (r(0, 0) > r(1, 1) && r(0, 0) > r(2, 2))
    {
        // A half turn about x has the diagonal 1, -1, -1: s = 4, x = 1, w = 0, where the branch
        // above would divide by zero.
        double s = 2 * sqrt(1 + r(0, 0) - r(1, 1) - r(2, 2));
        w = (r(2, 1) - r(1, 2)) / s;
        x = s / 4;
        y = (r(0, 1) + r(1, 0)) / s;
        z = (r(0, 2) + r(2, 0)) / s;
    }
    else if (r(1, 1) > r(2, 2))
    {
        double s = 2 * sqrt(1 + r(1, 1) - r(0, 0) - r(2, 2));
        w = (r(0, 2) - r(2, 0)) / s;
        x = (r(0, 1) + r(1, 0)) / s;
        y = s / 4;
        z = (r(1, 2) + r(2, 1)) / s;
    }
    else
    {
        double s = 2 * sqrt(1 + r(2, 2) - r(0, 0) - r(1, 1));
        w = (r(1, 0) - r(0, 1)) / s;
        x = (r(0, 2) + r(2, 0)) / s;
        y = (r(1, 2) + r(2, 1)) / s;
        z = s / 4;
    }
    // One sign for one turn, and unit length whatever the rounding of many turns.
    double n = sqrt(x * x + y * y + z * z + w * w) * (w < 0 ? -1 : 1);
    q[0] = (float)(x / n);
    q[1] = (float)(y / n);
    q[2] = (float)(z / n);
    q[3] = (float)(w / n);
}

bool AxisAngleOfTurn(const float* q, float* degrees, float* axis)
{
    double n =
        sqrt((double)q[0] * q[0] + (double)q[1] * q[1] + (double)q[2] * q[2] + (double)q[3] * q[3]);
    // A zero entry has n = 0 and fails here too; NaN needs the isfinite test, since it would pass
    // the comparison.
    if (!std::isfinite(n) || fabs(n - 1) > UNIT_SLACK)
        return false;
    double w = q[3] / n;
    // The sine of half the angle, as w is its cosine: 0.707 and 0.707 give 90 degrees. Near zero
    // there is no axis to divide out.
    double s = sqrt((double)q[0] * q[0] + (double)q[1] * q[1] + (double)q[2] * q[2]) / n;
    if (s < 1e-7)
        return false;
    *degrees = (float)(2 * atan2(s, w) * 180 / M_PI);
    for (int i = 0; i < 3; i++)
        axis[i] = (float)(q[i] / n / s);
    return true;
}

bool OwnHandWriteDue(HandsSeen& h, int ownRow, const float* turn, float* out)
{
    if (ownRow < 0 || ownRow >= KOLM_MAX_USERS)
        return false;
    if (h.written)
    {
        if (memcmp(turn, h.writtenTurn, sizeof h.writtenTurn) == 0)
            return false;
    }
    else if (IsZero(turn) && !(h.ownSeen && !IsZero(h.turn[ownRow])))
        return false; // unturned, and nothing left by a former holder (or not known yet)
    // Recorded as written before it is sent, so a caller given true must send out: the same turn
    // is not offered again.
    h.written = true;
    memcpy(h.writtenTurn, turn, sizeof h.writtenTurn);
    memcpy(out, turn, sizeof h.writtenTurn);
    return true;
}

void ShareOwnHand(const float (*handMatrix)[4])
{
    bool mayWrite = false;
    HandsSeen* h = SessionHands(&mayWrite);
    int row = SessionRow();
    if (h == nullptr || !mayWrite || row < 0)
        return;
    float turn[4], out[4];
    TurnOfMatrix(handMatrix, turn);
    if (OwnHandWriteDue(*h, row, turn, out))
        WriteLatestOnRemoteMemoryIP(out, HandOfRow(row), HAND_LENGTH);
}

bool HandOfUser(int number, float* degrees, float* axis)
{
    HandsSeen* h = SessionHands(nullptr);
    if (h == nullptr || number < 1 || number > KOLM_MAX_USERS)
        return false;
    return AxisAngleOfTurn(h->turn[number - 1], degrees, axis);
}
