// What the fuzz targets share: a trap for the product's paths that end the
// process, scratch files for readers that take a file name, and a reader that
// hands out the input's bytes without running past them.
#ifndef KOLM_FUZZ_SUPPORT_H
#define KOLM_FUZZ_SUPPORT_H

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>

// Every target is linked with -Wl,--wrap=exit (or, when the product's
// libraries are shared, defines exit() itself): while a trap is armed, a call
// of exit() jumps back to it instead of ending the fuzzer, so that refusals
// that end the program stay cheap, covered inputs. Only the Memory Server
// client still ends the program; the toolkit's fatal paths go through its
// error hook, which the toolkit's targets set to a handler that returns. What the skipped frames
// held is left behind, as the ended process would have left it, so the leak
// checker is told to overlook what is allocated under the trap.
struct ExitTrap
{
    jmp_buf jump;
    volatile int status;
};
extern ExitTrap* volatile fuzzExitTrap;

// Starts (true) or ends (false) a stretch whose allocations the leak checker
// overlooks; nothing without the sanitizers.
void IgnoreLeaks(bool ignore);

// Runs body(); true when it called exit(), whose status goes to *status.
template <typename Body> bool EndsTheProcess(Body body, int* status)
{
    ExitTrap trap;
    trap.status = 0;
    if (setjmp(trap.jump) != 0)
    {
        IgnoreLeaks(false);
        fuzzExitTrap = nullptr;
        *status = trap.status;
        return true;
    }
    fuzzExitTrap = &trap;
    IgnoreLeaks(true);
    body();
    IgnoreLeaks(false);
    fuzzExitTrap = nullptr;
    return false;
}

// A directory of this process's own under /tmp, removed with its files at exit.
const std::string& ScratchDirectory();
// Writes the bytes as the file name (relative to the scratch directory); its path, or "".
std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size);

// Standard input from /dev/null, so that a path that waits for a key cannot block.
void DetachStandardInput();

// Takes bytes from the front of the input; past its end every value is 0.
class FuzzInput
{
  public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    size_t Left() const { return at_ < size_ ? size_ - at_ : 0; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t U16()
    {
        uint16_t low = Byte();
        return (uint16_t)(low | Byte() << 8);
    }
    uint32_t U32()
    {
        uint32_t low = U16();
        return low | (uint32_t)U16() << 16;
    }
    // Up to count bytes from the front; *taken tells how many there were.
    const uint8_t* Take(size_t count, size_t* taken)
    {
        const uint8_t* p = data_ + (at_ < size_ ? at_ : size_);
        *taken = count < Left() ? count : Left();
        at_ += *taken;
        return p;
    }
    const uint8_t* Rest(size_t* taken) { return Take(Left(), taken); }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Ends the run with a message on standard error, as a sanitizer finding would:
// for oracles that see a wrong result rather than a bad access.
[[noreturn]] void FuzzFinding(const char* what);

#endif
