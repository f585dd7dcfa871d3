// Every user's hand turn, shared so that one sees where a partner points: the
// turn as a unit quaternion (all zeros for a hand never turned), what this
// copy saw of every user's entry, and the one write of its own when its turn
// changes. The pushes and reads of the entries come through Kolm_Partners;
// the avatars' hands are drawn by the application.
#ifndef KOLM_HANDS_H
#define KOLM_HANDS_H

#include "Kolm_Layout.h"

// The entries as this connection and claim saw them, and the own one as written.
struct HandsSeen
{
    float turn[KOLM_MAX_USERS][4] = {};
    bool ownSeen = false; // the own entry has come at least once
    bool written = false; // the own entry was written in this claim
    float writtenTurn[4] = {0, 0, 0, 0};
};

// Everything seen starts afresh on every connection and claim.
void ResetHands(HandsSeen& h);
// Takes every entry that the bytes of a range read or pushed from address hold whole.
void TakeHands(HandsSeen& h, int ownRow, unsigned short address, int length,
               const unsigned char* data);

// The quaternion of the turn of a local matrix (its upper 3 x 3, rows as
// OpenGL keeps them, without scale): all zeros when that part is exactly the
// identity, as it is before any turn.
void TurnOfMatrix(const float (*m)[4], float* q);
// The angle (degrees) and axis that turn as q does: false for a zero entry
// or one that is no unit quaternion (nothing to turn).
bool AxisAngleOfTurn(const float* q, float* degrees, float* axis);
// Whether the own entry is to be written now, given the own turn: after the
// first turn of this claim, once each time the turn changes; with the hand
// unturned, once to clear an entry a former holder left. *out is what to write.
bool OwnHandWriteDue(HandsSeen& h, int ownRow, const float* turn, float* out);

// The application's side, once a frame. Writes the own hand's turn (the hand's
// local matrix) when due, while the identity is held.
void ShareOwnHand(const float (*handMatrix)[4]);
// The turn of user number (1 to 8) to draw: false while unturned or unknown.
bool HandOfUser(int number, float* degrees, float* axis);

#endif
