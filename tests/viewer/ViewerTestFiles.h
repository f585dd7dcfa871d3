// Scratch directories and captured standard output for the model, scene and
// viewer tests.
#ifndef ORLA_VIEWERTESTFILES_H
#define ORLA_VIEWERTESTFILES_H

#include <string>

// A fresh directory that is the working directory while the object lives;
// relative model and scene paths in the tests are taken from it.
class ScratchDirectory
{
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& Path() const { return path_; }
    // Writes a file (its directories are made as needed).
    void Write(const std::string& name, const std::string& bytes);
    void Copy(const std::string& from, const std::string& name);
    std::string Read(const std::string& name);

  private:
    std::string path_;
    std::string previous_;
};

// Collects what the process writes to standard output (or to the stream of
// descriptor fd, 2 for standard error) until Finish.
class StdoutCapture
{
  public:
    explicit StdoutCapture(int fd = 1);
    ~StdoutCapture();
    std::string Finish();

  private:
    int fd_;
    int saved_;
    int file_;
};

// The bytes of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);

// A test data file of tests/data/models.
std::string ModelData(const std::string& name);

#endif
