// What the fuzz targets share: scratch files for readers that take a file
// name, and a reader that hands out the input's bytes without running past
// them. No product path ends the process under a fuzzer: the toolkit's and
// the Memory Server client's fatal errors go through their error hooks, which
// the targets set to handlers that return.
#ifndef KOLM_FUZZ_SUPPORT_H
#define KOLM_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

// Starts (true) or ends (false) a stretch whose allocations the leak checker
// overlooks; nothing without the sanitizers.
void IgnoreLeaks(bool ignore);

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
