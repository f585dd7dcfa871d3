// A Memory Server of an earlier kind, for the tests of Kolm against one: it
// knows reads and writes only, and closes a connection that sends any other
// record or reaches past its block.
#ifndef KOLM_TEST_EARLIERSERVER_H
#define KOLM_TEST_EARLIERSERVER_H

#include "StandInServer.h"

#include <cstddef>
#include <vector>

class EarlierServer
{
  public:
    explicit EarlierServer(size_t size = 4096) : memory(size) {}
    ~EarlierServer() { server_.Stop(); }
    // Listens on port of 127.0.0.1; false when it cannot.
    bool Start(int port);

    // Its block; read it once the clients have ended.
    std::vector<unsigned char> memory;

  private:
    void Serve(StandInServer::Connection& c);
    StandInServer server_;
};

#endif
