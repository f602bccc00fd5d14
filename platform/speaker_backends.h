// Speaker backends, chosen by the KIVO_SPEAKER setting:
//
//   pcspkr[:DEVICE]  the Linux PC-speaker input device: EV_SND / SND_TONE
//                    events (the frequency, 0 for silence). Without DEVICE
//                    the first /dev/input/by-path/*pcspkr* entry. A device
//                    that cannot be opened for writing means no sound.
//   wav:FILE         a 16-bit mono WAV file at 44100 Hz of square waves at
//                    the tone frequencies, silence where the speaker is
//                    silent, timed from the clock. The header is kept valid
//                    after every silence and finalized when the speaker is
//                    destroyed.
//   none             no sound.
//
// Unset or empty: pcspkr when the device can be opened, else none. An
// unknown setting, or a WAV file that cannot be created, also means none:
// the door runs the same without a speaker.
//
// The WAV file holds what was heard, not the wall time: it starts at the
// first tone or silence, a silent stretch is written for at most 30 seconds
// (no single note or pause is longer, so only idle time between tunes is
// shortened), and the file ends at the last silence.
#pragma once

#include <memory>

#include "platform/clock.h"
#include "platform/speaker.h"

namespace kivo {

enum class SpeakerKind { None, Pcspkr, Wav };

std::unique_ptr<Speaker> makeSpeaker(const char* setting, Clock& clock);
// The same timed from the host's clock.
std::unique_ptr<Speaker> makeSpeaker(const char* setting);

// Which backend a speaker from makeSpeaker is.
SpeakerKind speakerKind(const Speaker& speaker);

}  // namespace kivo
