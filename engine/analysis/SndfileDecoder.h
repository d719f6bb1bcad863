#pragma once

#include "analysis/DecodeCancel.h"
#include "analysis/DecodedAudio.h"

#include <string>

namespace quorin {

// Any thread; allocates. Whether decodeWithSndfile handles the path's extension: wav, wave, flac, mp3.
bool sndfileSupports(const std::string& path);

// Any thread, several at once; allocates. Decodes a WAV, FLAC or MP3 file (chosen by extension) to
// 32-bit float samples. out is emptied first; on failure it stays empty, error gets the reason and
// the result is false: kDecodeCancelledMessage once cancel rises (looked at between pieces). On
// success error is left as it was. Never blocks on a non-regular path.
bool decodeWithSndfile(const std::string& path, DecodedAudio& out, std::string& error,
                       const std::atomic<bool>& cancel = neverCancelled());

} // namespace quorin
