// What gpsclock stores from its command line and then exits: settings that have no control
// in the window and are written only by their own feature.
#pragma once

#include "app/app_options.h"
#include "common/error.h"

namespace gpsclock {

// RitardoMs and RitardoFonte: a delay set by hand ("impostato"), which learning never
// overwrites; or, for "auto", the delay in use kept and marked as learnt ("misurato"), so
// that the next value learnt replaces it.
Status StoreReceiverDelay(const ReceiverDelayChoice& choice);

}  // namespace gpsclock
