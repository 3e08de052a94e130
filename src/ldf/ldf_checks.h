// Consistency checks run once over a completely parsed description file: every record whose
// definition was never completed and every mismatch between frames, signals and nodes is
// reported to the owner's message log, and the values the frame layer relies on are
// completed (classic checksum for frames read by pre-2.0 nodes; length and checksum model of
// event-triggered frames from their first associated frame). Nothing is removed.
#pragma once

#include <cstdint>

struct LdfDatabase;
struct LdfFrame;

// Runs every check; `compositeConfigFound` is non-zero when the parser met the selected
// composite configuration. Returns 1 when the checks ran to the end, 0 when memory for their
// work stack ran out (the messages written so far stay in the log).
int checkDatabase(LdfDatabase *db, int compositeConfigFound);

// The checksum model a frame goes on the bus with once the checks have run: kChecksumClassic
// where the file or the checks made it classic, kChecksumEnhanced otherwise. A model the checks
// leave unset (an event-triggered frame without associated frames, or whose first associated
// frame was never defined) counts as enhanced. The frame layer checks checksums by it and the
// simulator computes them by it, so that what one sends the other accepts.
uint8_t settledChecksumModel(const LdfFrame *frame);
