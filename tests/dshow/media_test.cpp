/*
 * Checks the media building blocks: MediaType builders and partial matching, IMediaSample
 * properties, and CMemAllocator. The allocator's rules run in a fixed order: SetProperties, then
 * Commit, then GetBuffer. Decommit wakes blocked callers and empties the pool once every sample is
 * back. Samples return to the pool when their last reference is released, and come out again with
 * all their properties reset. The last test shows that a sample stays valid after a recommit and
 * after the allocator's own reference is dropped.
 */
#include <gtest/gtest.h>

#include <future>

#include "platform/dshow/allocator.h"

namespace tessaro::dshow {
namespace {

using namespace std::chrono_literals;

TEST(MediaType, BuildersFillTheWindowsStructures) {
  // A 5×3 RGB24 frame with a 4:3 picture aspect ratio.
  MediaType v = MakeVideoInfo2Type(MEDIASUBTYPE_RGB24, 5, 3, 4, 3, 400000);
  ASSERT_NE(v.FormatAs<VIDEOINFOHEADER2>(), nullptr);
  const auto& vih = *v.FormatAs<VIDEOINFOHEADER2>();
  EXPECT_EQ(v.formattype, FORMAT_VideoInfo2);
  // 112 bytes is a VIDEOINFOHEADER2 including its BITMAPINFOHEADER.
  EXPECT_EQ(v.cbFormat(), 112u);
  EXPECT_EQ(vih.bmiHeader.biBitCount, 24);
  EXPECT_EQ(vih.bmiHeader.biSizeImage, 16u * 3);  // 15-byte rows padded to 16
  EXPECT_EQ(vih.dwPictAspectRatioX, 4u);

  MediaType nv12 = MakeVideoInfo2Type(MEDIASUBTYPE_NV12, 4, 2, 16, 9, 0);
  EXPECT_EQ(nv12.FormatAs<VIDEOINFOHEADER2>()->bmiHeader.biCompression, 0x3231564Eu);  // 'NV12'
  // NV12 has 4×2 luma bytes plus a half-size chroma plane: 8 + 4 = 12 bytes.
  EXPECT_EQ(nv12.lSampleSize, 12u);

  MediaType a = MakePcmType(48000, 2, 16, false);
  const auto& wfx = *a.FormatAs<WAVEFORMATEX>();
  // 18 bytes is a plain WAVEFORMATEX. The block align is 2 channels × 2 bytes = 4, and 48000 × 4 =
  // 192000 bytes per second.
  EXPECT_EQ(a.cbFormat(), 18u);
  EXPECT_EQ(wfx.nBlockAlign, 4);
  EXPECT_EQ(wfx.nAvgBytesPerSec, 192000u);
  EXPECT_EQ(MakePcmType(44100, 1, 32, true).subtype, MEDIASUBTYPE_IEEE_FLOAT);
  EXPECT_EQ(a.FormatAs<WAVEFORMATEXTENSIBLE>(), nullptr);  // block too short
}

TEST(MediaType, PartialTypesMatchAsWildcards) {
  MediaType full = MakeVideoInfo2Type(MEDIASUBTYPE_NV12, 4, 2, 1, 1, 0);
  MediaType major;
  major.majortype = MEDIATYPE_Video;
  MediaType wrongSub = major;
  wrongSub.subtype = MEDIASUBTYPE_RGB32;
  MediaType audio;
  audio.majortype = MEDIATYPE_Audio;
  struct Case {
    const MediaType& pattern;
    bool matches;
  } cases[] = {{MediaType{}, true}, {major, true}, {wrongSub, false}, {audio, false}, {full, true}};
  for (const auto& c : cases) EXPECT_EQ(c.pattern.MatchesPartial(full), c.matches);
  EXPECT_FALSE(major.IsFullySpecified());
  EXPECT_TRUE(full.IsFullySpecified());
}

ComPtr<IMemAllocator> Committed(int buffers, int size) {
  auto a = com::MakeCom<CMemAllocator>();
  // Buffers are 16-byte aligned with no prefix, which the pointer alignment check below relies on.
  ALLOCATOR_PROPERTIES req{buffers, size, 16, 0}, actual;
  EXPECT_EQ(a->SetProperties(req, &actual), S_OK);
  EXPECT_EQ(a->Commit(), S_OK);
  return ComPtr<IMemAllocator>(a.Get());
}

TEST(MediaSample, TimesFlagsAndLengths) {
  auto alloc = Committed(1, 32);
  ComPtr<IMediaSample> s;
  ASSERT_EQ(alloc->GetBuffer(s.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), S_OK);
  REFERENCE_TIME start = 0, stop = 0;
  EXPECT_EQ(s->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  REFERENCE_TIME t0 = 100, t1 = 200;
  s->SetTime(&t0, nullptr);
  // A start time without a stop time is reported as VFW_S_NO_STOP_TIME, with the start still
  // returned.
  EXPECT_EQ(s->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(start, 100);
  s->SetTime(&t0, &t1);
  EXPECT_EQ(s->GetTime(&start, &stop), S_OK);
  EXPECT_EQ(stop, 200);

  uint8_t* p = nullptr;
  s->GetPointer(&p);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  EXPECT_EQ(s->GetSize(), 32);
  // The length may not exceed the 32-byte buffer; 33 overflows.
  EXPECT_EQ(s->SetActualDataLength(33), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(s->SetActualDataLength(7), S_OK);

  MediaType mt = MakePcmType(8000, 1, 8, false), out;
  // S_FALSE means no media type is attached to the sample.
  EXPECT_EQ(s->GetMediaType(&out), S_FALSE);
  s->SetMediaType(&mt);
  EXPECT_EQ(s->GetMediaType(&out), S_OK);
  EXPECT_EQ(out, mt);
  int64_t m0 = 0, m1 = 0;
  EXPECT_EQ(s->GetMediaTime(&m0, &m1), VFW_E_MEDIA_TIME_NOT_SET);
  // The flags are set here so that the check after recycling shows they were cleared.
  s->SetDiscontinuity(kComTrue);
  s->SetPreroll(kComTrue);
  s->SetSyncPoint(kComTrue);

  // Back in the pool and out again: every property is reset.
  s.Reset();
  ASSERT_EQ(alloc->GetBuffer(s.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(s->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  // The actual length goes back to the full buffer size, 32, not the 7 set earlier.
  EXPECT_EQ(s->GetActualDataLength(), 32);
  EXPECT_EQ(s->GetMediaType(&out), S_FALSE);
  EXPECT_EQ(s->IsDiscontinuity(), S_FALSE);
  EXPECT_EQ(s->IsPreroll(), S_FALSE);
  EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
}

TEST(MemAllocator, PropertyRulesAndCommitState) {
  auto a = com::MakeCom<CMemAllocator>();
  ALLOCATOR_PROPERTIES actual;
  // An alignment of 3 is refused, while 8 is accepted below.
  EXPECT_EQ(a->SetProperties({2, 100, 3, 0}, &actual), VFW_E_BADALIGN);
  ComPtr<IMediaSample> s;
  // Commit needs properties first, and GetBuffer needs a commit.
  EXPECT_EQ(a->Commit(), VFW_E_SIZENOTSET);
  EXPECT_EQ(a->GetBuffer(s.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(a->SetProperties({2, 100, 8, 0}, &actual), S_OK);
  ASSERT_EQ(a->Commit(), S_OK);
  // Once committed, the properties are locked.
  EXPECT_EQ(a->SetProperties({2, 100, 8, 0}, &actual), VFW_E_ALREADY_COMMITTED);
  ASSERT_EQ(a->GetBuffer(s.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), S_OK);
  a->Decommit();
  // After Decommit, properties still cannot change while a sample is out; releasing it unblocks
  // the change.
  EXPECT_EQ(a->SetProperties({4, 100, 8, 0}, &actual), VFW_E_BUFFERS_OUTSTANDING);
  s.Reset();
  EXPECT_EQ(a->SetProperties({4, 100, 8, 0}, &actual), S_OK);
}

TEST(MemAllocator, GetBufferWaitsForARecycledSampleAndDecommitReleasesWaiters) {
  auto alloc = Committed(1, 8);
  ComPtr<IMediaSample> held;
  ASSERT_EQ(alloc->GetBuffer(held.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), S_OK);
  uint8_t* first = nullptr;
  held->GetPointer(&first);
  ComPtr<IMediaSample> other;
  // With AM_GBF_NOWAIT and the only buffer out, GetBuffer fails at once with VFW_E_TIMEOUT instead
  // of blocking.
  EXPECT_EQ(alloc->GetBuffer(other.ReleaseAndGetAddressOf(), nullptr, nullptr, AM_GBF_NOWAIT),
            VFW_E_TIMEOUT);

  auto waiter = std::async(std::launch::async, [&] {
    ComPtr<IMediaSample> s;
    HRESULT hr = alloc->GetBuffer(s.ReleaseAndGetAddressOf(), nullptr, nullptr, 0);
    uint8_t* p = nullptr;
    if (s) s->GetPointer(&p);
    return std::make_pair(hr, p);
  });
  // The waiter is still blocked after 50 ms, since the pool is empty.
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  held.Reset();  // returns to the pool and wakes the waiter
  auto [hr, p] = waiter.get();
  EXPECT_EQ(hr, S_OK);
  // The waiter gets the very buffer that was released.
  EXPECT_EQ(p, first);

  ASSERT_EQ(alloc->GetBuffer(held.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), S_OK);
  auto blocked = std::async(std::launch::async, [&] {
    ComPtr<IMediaSample> s;
    return alloc->GetBuffer(s.ReleaseAndGetAddressOf(), nullptr, nullptr, 0);
  });
  EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
  alloc->Decommit();
  ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
  // Decommit wakes the blocked caller, which gets VFW_E_NOT_COMMITTED instead of a sample.
  EXPECT_EQ(blocked.get(), VFW_E_NOT_COMMITTED);
}

// A decommitted allocator (a stopped graph keeps its allocators) holds no buffers: the pool is
// emptied at once, or once the last sample out comes back; the next commit fills it again.
TEST(MemAllocator, DecommitGivesTheBuffersBack) {
  auto alloc = com::MakeCom<CMemAllocator>();
  ALLOCATOR_PROPERTIES actual;
  ASSERT_EQ(alloc->SetProperties({3, 8, 16, 0}, &actual), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);
  EXPECT_EQ(alloc->FreeCount(), 3);
  alloc->Decommit();
  // With no sample out, Decommit empties the pool at once.
  EXPECT_EQ(alloc->FreeCount(), 0);
  ASSERT_EQ(alloc->Commit(), S_OK);
  ComPtr<IMediaSample> out;
  ASSERT_EQ(alloc->GetBuffer(out.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), S_OK);
  uint8_t* p = nullptr;
  out->GetPointer(&p);
  alloc->Decommit();
  p[7] = 1;  // still the sample's own memory while it is out
  out.Reset();
  // A sample released after Decommit is not put back in the pool.
  EXPECT_EQ(alloc->FreeCount(), 0);
  ASSERT_EQ(alloc->Commit(), S_OK);
  // The next Commit refills the pool to the 3 buffers set in the properties.
  EXPECT_EQ(alloc->FreeCount(), 3);
  ASSERT_EQ(alloc->GetBuffer(out.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), S_OK);
}

TEST(MemAllocator, SampleOfAnEarlierCommitOutlivesTheAllocatorReference) {
  auto alloc = Committed(1, 8);
  ComPtr<IMediaSample> s;
  ASSERT_EQ(alloc->GetBuffer(s.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), S_OK);
  alloc->Decommit();
  ASSERT_EQ(alloc->Commit(), S_OK);  // a fresh pool while the old sample is still out
  ComPtr<IMediaSample> fresh;
  // The one-buffer pool of the new commit has a free buffer even though the sample from the old
  // commit is still out.
  EXPECT_EQ(alloc->GetBuffer(fresh.ReleaseAndGetAddressOf(), nullptr, nullptr, AM_GBF_NOWAIT),
            S_OK);
  fresh.Reset();
  alloc.Reset();
  uint8_t* p = nullptr;
  s->GetPointer(&p);
  p[7] = 1;   // still valid memory (ASan checks)
  s.Reset();  // frees the sample and, with it, the allocator
}

}  // namespace
}  // namespace tessaro::dshow
