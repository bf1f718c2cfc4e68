/*
 * Holds one process-wide lock-free stop flag that the interrupt handlers set and the jobs poll.
 */
#include "Interrupt.h"

#include <atomic>

namespace ulvane::cli {

namespace {
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace

bool AskToStop() { return interrupted.exchange(true); }

bool Interrupted() { return interrupted.load(); }

}  // namespace ulvane::cli
