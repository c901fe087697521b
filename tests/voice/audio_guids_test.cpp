// The identifiers the capture defines for itself are the ones the Windows headers declare
// for the same classes and interfaces (checked where those headers exist).
#ifdef _WIN32
#include <gtest/gtest.h>

#include "voice/capture/orv_audio_os.h"

namespace {

TEST(AudioGuids, MatchThePlatformsOwnIdentifiers) {
    EXPECT_TRUE(IsEqualGUID(orv_guid::kClsidMMDeviceEnumerator, __uuidof(MMDeviceEnumerator)));
    EXPECT_TRUE(IsEqualGUID(orv_guid::kIidMMDeviceEnumerator, __uuidof(IMMDeviceEnumerator)));
    EXPECT_TRUE(IsEqualGUID(orv_guid::kIidAudioClient, __uuidof(IAudioClient)));
    EXPECT_TRUE(IsEqualGUID(orv_guid::kIidAudioCaptureClient, __uuidof(IAudioCaptureClient)));
    EXPECT_TRUE(IsEqualGUID(orv_guid::kIidMediaObject, __uuidof(IMediaObject)));
    EXPECT_TRUE(IsEqualGUID(orv_guid::kIidMediaBuffer, __uuidof(IMediaBuffer)));
    EXPECT_TRUE(IsEqualGUID(orv_guid::kIidUnknown, __uuidof(IUnknown)));
}

}  // namespace
#endif
