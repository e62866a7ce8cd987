#pragma once
// The flight saver: the one task that moves finished flights from the recorder's queue into the
// logbook.

#include <functional>

#include "core/channel.h"
#include "core/context.h"
#include "logbook/entry.h"
#include "store/sqlite.h"

namespace vorna::store {

// The recorder's queue of finished flights holds this many before it drops one with a warning.
inline constexpr std::size_t kCompletedQueueCapacity = 64;

// Stores every entry taken from `queue`, in order, until the queue is closed and empty. A flight
// that cannot be stored is logged and dropped (it is not retried). `onSaved` runs after each
// stored flight (the post-flight synchronisation hangs off it).
//
// It deliberately does not stop when the program's context ends: flights still queued at shutdown
// are stored before the queue's owner closes it and waits for this to return.
void runFlightSaver(SQLite& db, Channel<logbook::Entry>& queue,
                    const std::function<void(const logbook::Entry&)>& onSaved = {});

}  // namespace vorna::store
