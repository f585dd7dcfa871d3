#include "Kolm_Partners.h"

#include "Kolm_SharedObjects.h"

#include <cstring>

using KolmLayout::HAND_RECORD_LENGTH;
using KolmLayout::HAND_RECORDS;
using KolmLayout::HandRecord;
using KolmLayout::HEADING_LENGTH;
using KolmLayout::LEASE_MS;
using KolmLayout::POSE_LENGTH;
using KolmLayout::POSITION_LENGTH;
using KolmLayout::WORDS_LENGTH;

// While polling, the own identity is read back this often, and the words of
// users 3 to 8 are read this often, to see who comes and goes.
static const double OWN_CHECK_MS = 250;
static const double ROSTER_MS = 250;
// On watches the own heartbeat's pushes confirm the claim; without one for
// this long (after a pause, say) the own words are read.
static const double OWN_STALE_MS = 500;

void ResetPartners(Partners& p, double now)
{
    for (RemoteUser& u : p.remote)
        u = RemoteUser();
    p.firstBatch = 0;
    p.batchCount = 0;
    p.lastRosterMs = 0;
    p.lastOwnCheckMs = now;
    p.watchPhase = WATCHES_OFF;
    p.watchedCount = 0;
    p.ownChecking = false;
    ResetHands(p.hands);
}

static bool Present(const RemoteUser& u, const IdentityRow& row, double now)
{
    return (int)u.slot == row.identity && u.token != 0 && u.lastMoveMs >= 0 &&
           now - u.lastMoveMs < LEASE_MS;
}

static void AddPose(RemoteUser& u, const IdentityRow& r, double stampMs, const double* pose,
                    double now)
{
    AddPartnerPose(u.path, r.name, stampMs, pose, pose[3], now);
}

// Takes another identity's words as they were seen at `now`. Its holder counts
// as present while its heartbeat moves; a new token is a new session, whose
// poses count only once its heartbeat has moved after the token was seen (a
// holder writes its pose before its heartbeat, so the pose seen after that
// move is its own, never the one its predecessor left).
static void ObserveWords(RemoteUser& u, const IdentityRow& row, const uint32_t* words, double now)
{
    bool holds = (int)words[0] == row.identity && words[1] != 0;
    if (!holds || !u.observed || words[1] != u.token)
    {
        u.observed = true;
        u.slot = words[0];
        u.token = words[1];
        u.heartbeat = words[2];
        u.tokenSeenMs = now;
        u.lastMoveMs = -1;
        ClearPartnerPath(u.path);
        return;
    }
    if (words[2] != u.heartbeat)
    {
        bool arriving = u.lastMoveMs < 0 || now - u.lastMoveMs >= LEASE_MS;
        u.heartbeat = words[2];
        u.lastMoveMs = now;
        // A pose pushed since its token came is its own: it is drawn at once,
        // even when it stands still and writes no other.
        if (arriving && !PartnerPathHasPose(u.path) && u.poseMs > u.tokenSeenMs)
            AddPose(u, row, u.poseMs, u.pose, now);
    }
    if (u.lastMoveMs < 0 || now - u.lastMoveMs >= LEASE_MS)
        ClearPartnerPath(u.path);
}

// The own words as the server holds them: still our claim, or not.
static void ObserveOwn(OwnIdentity& own, const uint32_t* words, double seenMs)
{
    const IdentityRow& r = IDENTITIES[own.row];
    if ((int)words[0] == r.identity && words[1] == own.token)
    {
        if (seenMs > own.confirmedMs)
            own.confirmedMs = seenMs;
    }
    else
        own.lost = true;
}

// --- Polling ---

static void QueueBatch(Partners& p, const OwnIdentity& own, double now)
{
    if (p.batchCount == MAX_BATCHES)
        return;
    if (p.batchCount > 0)
    {
        // One batch at a time waits in our own queue; the window is of batches sent.
        const ReadBatch& newest = p.batches[(p.firstBatch + p.batchCount - 1) % MAX_BATCHES];
        if (newest.reads.count > 0 && newest.reads.spans[0].request.state == REMOTE_REQUEST_QUEUED)
            return;
    }
    // The batch goes out in one send.
    GatherRemoteMemorySends(1);
    ReadBatch& b = p.batches[(p.firstBatch + p.batchCount) % MAX_BATCHES];
    p.batchCount++;
    b.reads.count = 0;
    bool roster = now - p.lastRosterMs >= ROSTER_MS;
    if (roster)
        p.lastRosterMs = now;
    for (int i = 0; i < IDENTITY_COUNT; i++)
    {
        const IdentityRow& r = IDENTITIES[i];
        b.askedWords[i] = i != own.row && (r.original || roster);
        // Its pose is read after its words, and only while its slot holds it.
        b.askedPose[i] =
            i != own.row && (int)p.remote[i].slot == r.identity && p.remote[i].observed;
    }
    // In address order: the words of ONE and TWO, their poses, the words of
    // users 3 to 8, their poses; each after the words that say whose it is.
    for (int i = 0; i < IDENTITY_COUNT; i++)
        if (IDENTITIES[i].original && b.askedWords[i])
            Need(b.reads, IDENTITIES[i].slot, WORDS_LENGTH, true);
    for (int i = 0; i < IDENTITY_COUNT; i++)
        if (IDENTITIES[i].original && b.askedPose[i])
        {
            Need(b.reads, IDENTITIES[i].position, POSITION_LENGTH, true);
            Need(b.reads, IDENTITIES[i].heading, HEADING_LENGTH, true);
        }
    for (int i = 0; i < IDENTITY_COUNT; i++)
        if (!IDENTITIES[i].original && b.askedWords[i])
            Need(b.reads, IDENTITIES[i].slot, WORDS_LENGTH, true);
    for (int i = 0; i < IDENTITY_COUNT; i++)
        if (!IDENTITIES[i].original && b.askedPose[i])
            Need(b.reads, IDENTITIES[i].position, POSE_LENGTH, true);
    // The hands with the roster: a record while one of its users is there,
    // and the own one until its entry is known.
    for (int k = 0; k < HAND_RECORDS; k++)
    {
        b.askedHands[k] = false;
        for (int i = k * KolmLayout::HANDS_PER_RECORD; i < (k + 1) * KolmLayout::HANDS_PER_RECORD;
             i++)
            b.askedHands[k] = b.askedHands[k] || (i == own.row ? !p.hands.ownSeen : b.askedPose[i]);
        b.askedHands[k] = b.askedHands[k] && roster;
        if (b.askedHands[k])
            Need(b.reads, HandRecord(k), HAND_RECORD_LENGTH, false);
    }
    SendSpans(b.reads);
    b.askedOwn = now - p.lastOwnCheckMs >= OWN_CHECK_MS;
    if (b.askedOwn)
    {
        p.lastOwnCheckMs = now;
        Track(&b.own, b.ownData, IDENTITIES[own.row].slot, 8);
    }
    GatherRemoteMemorySends(0);
}

static bool BatchDone(const ReadBatch& b)
{
    return SpansDone(b.reads) && (!b.askedOwn || Finished(b.own));
}

// Takes every batch wholly answered, oldest first.
static void TakeBatches(Partners& p, OwnIdentity& own, double now)
{
    while (p.batchCount > 0 && !own.lost)
    {
        ReadBatch& b = p.batches[p.firstBatch];
        if (!BatchDone(b))
            return;
        p.firstBatch = (p.firstBatch + 1) % MAX_BATCHES;
        p.batchCount--;
        for (int i = 0; i < IDENTITY_COUNT; i++)
        {
            const IdentityRow& r = IDENTITIES[i];
            RemoteUser& u = p.remote[i];
            uint32_t words[3];
            if (b.askedWords[i] && TakeSpan(b.reads, r.slot, WORDS_LENGTH, words))
                ObserveWords(u, r, words, now);
            double pose[4] = {0, 0, 0, 0};
            if (!b.askedPose[i] || !Present(u, r, now) ||
                !TakeSpan(b.reads, r.position, POSITION_LENGTH, pose) ||
                !TakeSpan(b.reads, r.heading, HEADING_LENGTH, &pose[3]))
                continue;
            // The server read the pose between the request's going out and its
            // reply's coming; which way a queue held it up is not known, so the
            // middle is taken.
            const RemoteMemoryRequest& read = SpanOf(b.reads, r.position)->request;
            AddPose(u, r, (read.sentMs + read.answeredMs) / 2, pose, now);
        }
        for (int k = 0; k < HAND_RECORDS; k++)
        {
            const ReadSpan* span = b.askedHands[k] ? SpanOf(b.reads, HandRecord(k)) : nullptr;
            if (span != nullptr && span->request.state == REMOTE_REQUEST_ANSWERED)
                TakeHands(p.hands, own.row, span->address, span->length, span->data);
        }
        if (b.askedOwn)
        {
            uint32_t words[3] = {b.ownData[0], b.ownData[1], 0};
            ObserveOwn(own, words, b.own.sentMs);
        }
    }
}

bool WordsInRange(const IdentityRow& row, unsigned short address, int length,
                  const unsigned char* data, uint32_t* words)
{
    if (row.slot < address || row.slot + WORDS_LENGTH > address + length)
        return false;
    memcpy(words, data + (row.slot - address), 3 * sizeof(uint32_t));
    return true;
}

// --- Watches ---

static void AddRange(Partners& p, unsigned short address, int length)
{
    if (p.watchedCount == MAX_WATCHED)
        return;
    WatchedRange& w = p.watched[p.watchedCount++];
    w.address = address;
    w.length = length;
    w.taken = false;
    w.request = RemoteMemoryRequest();
}

// The ranges: the own words first (the probe, whose pushes echo the own
// heartbeat), then the words of every identity, then the others' poses.
static void ChooseRanges(Partners& p, const OwnIdentity& own)
{
    p.watchedCount = 0;
    const KolmLayout::WordsRecord* words = KolmLayout::WORDS_RECORDS;
    const IdentityRow& mine = IDENTITIES[own.row];
    int first = 0;
    for (int k = 0; k < 4; k++)
        if (mine.slot >= words[k].address && mine.slot < words[k].address + words[k].length)
            first = k;
    AddRange(p, words[first].address, words[first].length);
    for (int k = 0; k < 4; k++)
        if (k != first)
            AddRange(p, words[k].address, words[k].length);
    for (int i = 0; i < IDENTITY_COUNT; i++)
    {
        const IdentityRow& r = IDENTITIES[i];
        if (r.original && i != own.row)
        {
            AddRange(p, r.position, POSITION_LENGTH);
            AddRange(p, r.heading, HEADING_LENGTH);
        }
    }
    // Users 3 to 8, two poses to a record.
    for (int n = 3; n <= KOLM_MAX_USERS; n += 2)
        AddRange(p, KolmLayout::RowOfNumber(n)->position, 2 * POSE_LENGTH);
    for (int k = 0; k < HAND_RECORDS; k++)
        AddRange(p, HandRecord(k), HAND_RECORD_LENGTH);
}

static void Watch(WatchedRange& w, bool probe)
{
    w.request.destination = w.data;
    RequestWatchOnRemoteMemoryIP(&w.request, w.address, w.length, probe);
}

// The bytes of a watched range as they came at `seenMs` (a watch's reply or a push).
static void TakeRange(Partners& p, OwnIdentity& own, unsigned short address, int length,
                      const unsigned char* data, double seenMs)
{
    TakeHands(p.hands, own.row, address, length, data);
    for (int i = 0; i < IDENTITY_COUNT; i++)
    {
        const IdentityRow& r = IDENTITIES[i];
        RemoteUser& u = p.remote[i];
        uint32_t words[3];
        if (WordsInRange(r, address, length, data, words))
        {
            if (i == own.row)
                ObserveOwn(own, words, seenMs);
            else
                ObserveWords(u, r, words, seenMs);
        }
        if (i == own.row)
            continue;
        if (r.position >= address && r.position + POSITION_LENGTH <= address + length)
        {
            memcpy(u.pose, data + (r.position - address), POSITION_LENGTH);
            u.poseMs = seenMs;
            u.poseNew = true;
        }
        if (r.heading >= address && r.heading + HEADING_LENGTH <= address + length)
        {
            memcpy(&u.pose[3], data + (r.heading - address), HEADING_LENGTH);
            u.poseMs = seenMs;
            u.poseNew = true;
        }
    }
}

// A pose whose position and heading came in one frame's pushes is one sample,
// stamped when its newest part came.
static void TakeNewPoses(Partners& p, double now)
{
    for (int i = 0; i < IDENTITY_COUNT; i++)
    {
        RemoteUser& u = p.remote[i];
        if (!u.poseNew)
            continue;
        u.poseNew = false;
        if (Present(u, IDENTITIES[i], now))
            AddPose(u, IDENTITIES[i], u.poseMs, u.pose, now);
    }
}

static PartnersEvent StepWatches(Partners& p, OwnIdentity& own, int& serverWatches, double now)
{
    if (p.watchPhase == WATCHES_OFF)
    {
        ChooseRanges(p, own);
        // The first is a probe while the server is not known to have watches;
        // the read behind it tells a server that passed over it.
        GatherRemoteMemorySends(1);
        Watch(p.watched[0], serverWatches != 1);
        if (serverWatches != 1)
        {
            p.ownChecking = true;
            Track(&p.ownCheck, p.ownCheckData, IDENTITIES[own.row].slot, 8);
        }
        GatherRemoteMemorySends(0);
        p.watchPhase = WATCHES_PROBING;
    }
    if (p.watchPhase == WATCHES_PROBING)
    {
        const RemoteMemoryRequest& probe = p.watched[0].request;
        if (!Finished(probe))
            return PARTNERS_STEADY;
        if (probe.state == REMOTE_REQUEST_SKIPPED)
        {
            serverWatches = 0;
            p.watchPhase = WATCHES_NEVER;
            return PARTNERS_NO_WATCHES;
        }
        if (probe.state == REMOTE_REQUEST_REFUSED)
        {
            p.watchPhase = WATCHES_NEVER;
            return PARTNERS_STEADY;
        }
        serverWatches = 1;
        GatherRemoteMemorySends(1);
        for (int k = 1; k < p.watchedCount; k++)
            Watch(p.watched[k], false);
        GatherRemoteMemorySends(0);
        p.watchPhase = WATCHES_ON;
    }
    // Replies first (what each range held when its watch began), then pushes.
    for (int k = 0; k < p.watchedCount; k++)
    {
        WatchedRange& w = p.watched[k];
        if (w.taken || !Finished(w.request))
            continue;
        w.taken = true;
        if (w.request.state == REMOTE_REQUEST_ANSWERED)
            TakeRange(p, own, w.address, w.length, w.data, w.request.answeredMs);
        else
            p.watchPhase = WATCHES_NEVER; // refused: the reads go on instead
    }
    RemoteMemoryPush push;
    while (TakeRemoteMemoryPush(&push))
    {
        TakeRange(p, own, push.address, push.length, push.data, push.receivedMs);
        SharedObjectsTakePush(push);
    }
    TakeNewPoses(p, now);
    // A claim not heard of for a while (after a pause, say) is read back.
    if (p.ownChecking && Finished(p.ownCheck))
    {
        p.ownChecking = false;
        uint32_t words[3] = {p.ownCheckData[0], p.ownCheckData[1], 0};
        ObserveOwn(own, words, p.ownCheck.sentMs);
    }
    if (!p.ownChecking && now - own.confirmedMs >= OWN_STALE_MS)
    {
        p.ownChecking = true;
        Track(&p.ownCheck, p.ownCheckData, IDENTITIES[own.row].slot, 8);
    }
    return PARTNERS_STEADY;
}

PartnersEvent StepPartners(Partners& p, OwnIdentity& own, int& serverWatches, double now)
{
    PartnersEvent event = PARTNERS_STEADY;
    TakeBatches(p, own, now);
    if (own.lost)
        return event;
    if (serverWatches != 0 && p.watchPhase != WATCHES_NEVER)
        event = StepWatches(p, own, serverWatches, now);
    if (own.lost)
        return event;
    // Until the watches stand, and on a server without them, the reads go on.
    if (p.watchPhase != WATCHES_ON)
        QueueBatch(p, own, now);
    return event;
}

int RowOnLine(const Partners& p, int row, double now)
{
    if (row < 0)
        return 0;
    const RemoteUser& u = p.remote[row];
    return Present(u, IDENTITIES[row], now) && PartnerPathHasPose(u.path) ? 1 : 0;
}

void PoseOfRow(Partners& p, int row, double now, double* position, double& heading)
{
    if (row < 0)
        return;
    DrawPartnerPath(p.remote[row].path, now, position, &heading);
}
