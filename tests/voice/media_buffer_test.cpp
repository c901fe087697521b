// CMediaBuffer against the media-buffer contract: creation, lengths, interfaces, references.
#include <gtest/gtest.h>

#include "support/alloc_probe.h"
#include "voice/capture/CMediaBuffer.h"

namespace {

// Exercises a buffer through the IMediaBuffer pointer that CMediaBuffer::Create stores in the
// caller's variable. Each successful test makes its own buffer and releases it down to the last
// reference, so reference counts and lengths never carry over between tests. The final test makes
// allocation fail through alloc_probe and checks that the failure comes back as a status, with the
// caller's pointer cleared.
TEST(MediaBuffer, CreateHandsOutOneReferenceToAnEmptyBufferOfTheAskedSize) {
    EXPECT_EQ(CMediaBuffer::Create(16, nullptr), E_POINTER);
    IMediaBuffer* b = nullptr;
    ASSERT_EQ(CMediaBuffer::Create(16, &b), S_OK);
    ASSERT_NE(b, nullptr);
    // The length starts at 99, so the 0 expected below must have been written by the call.
    DWORD max = 0, length = 99;
    BYTE* data = nullptr;
    EXPECT_EQ(b->GetMaxLength(&max), S_OK);
    EXPECT_EQ(max, 16u);
    EXPECT_EQ(b->GetMaxLength(nullptr), E_POINTER);
    EXPECT_EQ(b->GetBufferAndLength(&data, &length), S_OK);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(length, 0u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(data[i], 0) << i;
    EXPECT_EQ(b->AddRef(), 2u);
    EXPECT_EQ(b->Release(), 1u);
    EXPECT_EQ(b->Release(), 0u);
}

TEST(MediaBuffer, LengthStaysWithinTheMaximumAndEitherOutputMayBeAskedAlone) {
    IMediaBuffer* b = nullptr;
    ASSERT_EQ(CMediaBuffer::Create(8, &b), S_OK);
    EXPECT_EQ(b->SetLength(8), S_OK);
    // The refused 9 must leave the earlier 8 in place, which the next read checks.
    EXPECT_EQ(b->SetLength(9), E_INVALIDARG);
    DWORD length = 0;
    EXPECT_EQ(b->GetBufferAndLength(nullptr, &length), S_OK);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(b->SetLength(3), S_OK);
    BYTE* data = nullptr;
    EXPECT_EQ(b->GetBufferAndLength(&data, nullptr), S_OK);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(b->GetBufferAndLength(nullptr, &length), S_OK);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(b->GetBufferAndLength(nullptr, nullptr), E_POINTER);
    b->Release();
}

TEST(MediaBuffer, AnswersItsOwnAndTheRootInterfaceOnly) {
    IMediaBuffer* b = nullptr;
    ASSERT_EQ(CMediaBuffer::Create(4, &b), S_OK);
    void* p = nullptr;
    EXPECT_EQ(b->QueryInterface(orv_guid::kIidMediaBuffer, &p), S_OK);
    EXPECT_EQ(p, static_cast<void*>(b));
    EXPECT_EQ(b->QueryInterface(orv_guid::kIidUnknown, &p), S_OK);
    EXPECT_EQ(p, static_cast<void*>(b));
    // A non-null value goes in first, so the null found afterwards shows that a refused query
    // clears its output.
    p = b;
    EXPECT_EQ(b->QueryInterface(orv_guid::kIidMediaObject, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(b->QueryInterface(orv_guid::kIidMediaBuffer, nullptr), E_POINTER);
    // Two references were handed out above.
    EXPECT_EQ(b->Release(), 2u);
    EXPECT_EQ(b->Release(), 1u);
    EXPECT_EQ(b->Release(), 0u);
}

TEST(MediaBuffer, ABufferThatCannotBeAllocatedIsReportedNotThrown) {
    // Starts as a non-null junk address, so the null checks prove that a failed Create overwrites
    // the pointer.
    IMediaBuffer* b = reinterpret_cast<IMediaBuffer*>(&b);
    HRESULT hr = S_OK;
    {
        alloc_probe::FailScope failing;
        hr = CMediaBuffer::Create(64, &b);
    }
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_EQ(b, nullptr);
    // The record itself allocated, its data not.
    alloc_probe::SetFailingAfter(1);
    hr = CMediaBuffer::Create(64, &b);
    // Switched off before the expectations, so that they run with normal allocation.
    alloc_probe::SetFailing(false);
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_EQ(b, nullptr);
}

}  // namespace
