/*
 * Cuts whole MemoryMessage records off the front of a connection's input as bytes arrive and
 * carries them out on one block that its connections share. A write changes the block without an
 * answer, a read is answered at once, and anything else marks the connection for closing.
 */
#include "EarlierServer.h"

#include "MemoryPeer.h"

#include <cstring>
#include <sys/socket.h>

bool EarlierServer::Start(int port)
{
    StandInServer::Handlers h;
    h.received = [this](StandInServer::Connection& c) { Serve(c); };
    StandInServer::Options o;
    o.port = port;
    return server_.Start(h, o);
}

void EarlierServer::Serve(StandInServer::Connection& c)
{
    const size_t record = sizeof(MemoryMessage);
    while (!c.close && c.in.size() >= record)
    {
        MemoryMessage m;
        memcpy(&m, c.in.data(), record);
        c.in.erase(0, record);
        // The length is tested for a negative value before the casts, which would turn it into a
        // huge size. With a block of 4096 bytes, address 4090 passes with length 6 and fails with
        // 7.
        bool inside = m.Length >= 0 && m.Length <= MEMORY_MESSAGE_DATA &&
                      (size_t)m.Address + (size_t)m.Length <= memory.size();
        if (m.Type == MEMORY_MSG_WRITE && inside)
            memcpy(memory.data() + m.Address, m.Data, (size_t)m.Length);
        else if (m.Type == MEMORY_MSG_READ && inside)
        {
            MemoryMessage reply =
                Record(MEMORY_MSG_REPLY, m.Address, m.Length, memory.data() + m.Address);
            send(c.fd, &reply, record, MSG_NOSIGNAL);
        }
        else
            c.close = true;
    }
}
