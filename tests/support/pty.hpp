// A pseudo-terminal pair in raw mode, standing in for a device node that the code under test opens
// by name (the slave side): bytes written to the master arrive at the slave unchanged, and what
// the slave side writes can be read from the master unchanged (no echo, no line processing).
#pragma once

#include <cstddef>
#include <string>

namespace testsupport {

class TRawPty {
 public:
  // Throws std::runtime_error when no pair can be made.
  TRawPty();
  ~TRawPty();
  TRawPty(const TRawPty&) = delete;
  TRawPty& operator=(const TRawPty&) = delete;

  // The name to open, e.g. "/dev/pts/3".
  const std::string& SlaveName() const { return fSlaveName; }
  // Writes all bytes to the master.
  void Write(const std::string& aBytes);
  // What the slave side has written: waits (at most aTimeoutMs) until at least aAtLeast bytes
  // have come, then takes what is there. The bytes pass the line discipline on its own time, so
  // a test that expects nothing asks for one byte with a short time-out.
  std::string Read(size_t aAtLeast, int aTimeoutMs = 5000);
  // Closes the master: the slave side then reads end of file and its writes fail with EIO.
  void CloseMaster();

 private:
  // Bytes the slave side can read now; -1 when that cannot be asked.
  int SlaveQueued() const;

  int fMaster = -1;
  // Kept open so that the raw settings stay while the code under test opens and closes the
  // slave, and the master does not see a hang-up in between.
  int fSlave = -1;
  std::string fSlaveName;
};

}  // namespace testsupport
