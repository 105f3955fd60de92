/*
 * Hands out one process-wide mutex per kind of store, already locked; the caller holds it until
 * the returned lock is destroyed.
 */
#include "tolm/config/store_locks.hpp"

namespace tolm {

std::unique_lock<std::mutex> lock_store(Store store) {
  static std::mutex config_lock;
  static std::mutex memory_lock;
  static std::mutex transcripts_lock;
  switch (store) {
    case Store::config:
      return std::unique_lock(config_lock);
    case Store::memory:
      return std::unique_lock(memory_lock);
    case Store::transcripts:
      break;
  }
  return std::unique_lock(transcripts_lock);
}

}  // namespace tolm
