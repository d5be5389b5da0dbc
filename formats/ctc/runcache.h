// A bounded write-back cache of whole channels of an Interleaved disk-backed recording.
//
// One channel of an Interleaved file is spread over the whole file, so reading and writing it
// run by run moves every byte of the file once per channel. The cache holds a group of channels
// instead, filled window by window from one read of each window's rows, and puts a group's
// changes back in the same pass that fills the next group. Changes reach the file when the group
// changes, on save, on close, and (as a last resort) when the record is destroyed.
#pragma once

#include <cstdint>

namespace ctc {

struct CtcFile;

// Bytes of samples one record's cache may hold; 0 turns the cache off. The setting is read when
// a record's cache is made, at its first channel run.
void setChannelRunCacheBudget(uint64_t bytes);
uint64_t channelRunCacheBudget();

enum class CachedRun {
  NotServed, // the cache does not apply to this record; the caller moves the run itself
  Done,
  Failed, // a disk transfer failed; the record's stream refuses every later transfer
};

// Moves samples s0 .. s0 + n - 1 of a channel between the cache and `stored`, which holds n
// elements in the file's byte order. The run must lie inside the recording.
CachedRun moveCachedRun(CtcFile& file, uint32_t channel, uint64_t s0, uint32_t n, void* stored, bool write);

// Puts every cached change into the file and drops the cache; false when a change could not be
// written (it is then lost, and the record's stream refuses every later transfer).
bool flushChannelRunCache(CtcFile& file);

} // namespace ctc
