// A private Xorg server on the dummy video driver, whose one output offers the display
// modes of the utilities (640 × 480 up to 1400 × 1050); it starts at 1024 × 768.
#ifndef KOLM_TEST_XORGSERVER_H
#define KOLM_TEST_XORGSERVER_H

#include <string>

class TestXorgServer
{
  public:
    TestXorgServer() = default;
    ~TestXorgServer();
    TestXorgServer(const TestXorgServer&) = delete;
    TestXorgServer& operator=(const TestXorgServer&) = delete;

    // Starts the server on a free display; false with the reason in *why.
    bool Start(std::string* why);
    const std::string& DisplayName() const { return display_; }

  private:
    int pid_ = -1;
    std::string dir_;
    std::string display_;
};

#endif
