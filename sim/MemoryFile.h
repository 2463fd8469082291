// The module's non-volatile memory as a raw 8192-byte file, and the saver that writes it
// without holding up the lines.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "sim/Module.h"

namespace sim {

enum class LoadResult { Loaded, Absent, Failed };

// Reads the file into memory; anything but a regular file of 8192 bytes (a FIFO, a device, a
// folder, another size) is refused at once, without waiting for a writer, and left untouched.
LoadResult LoadMemoryFile(const std::string& path, Memory* memory, std::string* error);

// The file a path finally names: a symbolic link is followed (also when its target does not
// exist yet), so that a save writes the target and the link stays a link.
std::string FollowLinks(const std::string& path);

// Whether the file can take a save now, without writing anything: its folder is there and
// writable, and the file is missing or a regular file with write permission. A read-only
// file is refused also for root, whom the rename alone would not stop.
bool CanSaveMemoryFile(const std::string& path, std::string* error);

// Writes a temporary file beside the file (beside a link's target) and renames it over the
// file, so that a crash never leaves a half-written memory behind. The file keeps its mode;
// a new one gets 0644. A file CanSaveMemoryFile refuses is left as it is.
bool SaveMemoryFile(const std::string& path, const Memory& memory, std::string* error);

// Saves memory files on a thread of its own, so that a slow disk never holds up a line or the
// control channel: the newest contents of each file are written as soon as the saver is free,
// writes that came meanwhile together. Whatever is waiting is written before it goes.
class MemorySaver {
public:
    MemorySaver();
    ~MemorySaver();  // Flush(), then the thread ends
    MemorySaver(const MemorySaver&) = delete;
    MemorySaver& operator=(const MemorySaver&) = delete;

    // Queues memory for path (replacing contents queued before and not yet written). A save
    // that fails is reported on stderr. extraMs: a slow disk, for the "slow-save" fault.
    void Schedule(const std::string& path, const Memory& memory, int extraMs = 0);
    // Waits until everything queued so far is written (or has failed).
    void Flush();
    // Nothing queued or being written.
    bool Idle();
    // Readable each time the saver falls idle (read it empty before polling again); -1 when
    // it could not be made, and then Idle() must be asked.
    int IdleFd() const { return idlePipe_[0]; }

private:
    struct Job {
        Memory memory;
        int extraMs = 0;
    };
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::map<std::string, Job> queued_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;  // started at the first Schedule
    int idlePipe_[2] = {-1, -1};
};

}  // namespace sim
