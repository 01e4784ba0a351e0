#include "dsp/dynamic_filter_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "dsp/amplify.h"
#include "dsp/dsp_interfaces.h"
#include "dsp/equalizer.h"
#include "dsp/parametric_eq.h"
#include "fixtures.h"

namespace tessaro::dsp {
namespace {

using test::At;
using test::Format;
using test::MakePcm;
using test::Sine;

void Feed(TDCFilterList& list, std::vector<uint8_t>& buf) {
  EXPECT_EQ(list.Process(buf.data(), static_cast<uint32_t>(buf.size())), buf.size());
}

TEST(FilterList, EveryCodeGetsItsModuleNameAndInterface) {
  const com::IID* none = nullptr;
  const struct {
    int code;
    const char16_t* name;
    const com::IID* iid;
  } cases[] = {
      {ftNone, u"Error", none},
      {ftAmplify, u"Amplify", &IDCAmplify::kIID},
      {ftBandPass, u"Error", none},
      {ftChannelOrder, u"Error", none},
      {ftCompressor, u"Compressor", &IDCCompressor::kIID},
      {ftDownMix, u"Error", none},
      {ftDynamicAmplify, u"Dynamic Amplify", &IDCDynamicAmplify::kIID},
      {ftEchoDelay, u"Error", none},
      {ftEqualizer, u"Equalizer", &IDCEqualizer::kIID},
      {ftFlanger, u"Error", none},
      {ftTrueBass, u"Error", none},
      {ftParametricEQ, u"Parametric EQ", &IDCParametricEQ::kIID},
      {22, u"Error", none},
      {255, u"Error", none},
  };
  for (const auto& c : cases) {
    TDCFilterList list;
    TDCFilterItem* item = list.Add(static_cast<TDCFilterType>(c.code));
    EXPECT_EQ(list.GetName(0), c.name) << c.code;
    EXPECT_EQ(list.GetFilterType(0), c.code);
    auto itf = list.GetDSPInterface(0);
    if (!c.iid) {
      EXPECT_FALSE(itf) << c.code;
      EXPECT_EQ(item->Filter(), nullptr);
      item->SetEnabled(true);  // ignored
      EXPECT_FALSE(item->Enabled());
      continue;
    }
    ASSERT_TRUE(itf) << c.code;
    void* p = nullptr;
    EXPECT_EQ(itf->QueryInterface(*c.iid, &p), com::S_OK) << c.code;
    if (p) static_cast<com::IUnknown*>(p)->Release();
    EXPECT_FALSE(item->Enabled()) << "modules start disabled";
    item->SetEnabled(true);
    EXPECT_TRUE(item->Enabled());
  }
  // The chain sets the equalizer to 2048 points.
  TDCFilterList list;
  list.Add(ftEqualizer);
  com::ComPtr<IDCEqualizer> eq;
  ASSERT_EQ(list.GetDSPInterface(0).As(eq), com::S_OK);
  TDCFFTSize size{};
  eq->get_FFTSize(&size);
  EXPECT_EQ(size, fts2048);
}

TEST(FilterList, IndexesOutsideTheListAreHarmless) {
  TDCFilterList list;
  list.Add(ftCompressor);
  EXPECT_EQ(list.GetName(1), u"Error (Index)");
  EXPECT_EQ(list.GetName(-1), u"Error (Index)");
  EXPECT_EQ(list.GetFilterType(1), ftNone);
  EXPECT_EQ(list.GetItem(1), nullptr);
  EXPECT_FALSE(list.GetDSPInterface(5));
  list.Delete(3);
  list.Move(0, 4);
  EXPECT_EQ(list.Count(), 1);
}

TEST(FilterList, InsertMoveDeleteKeepTheOrder) {
  TDCFilterList list;
  list.Add(ftEqualizer);
  list.Add(ftCompressor);
  list.Insert(1, ftDynamicAmplify);
  list.Insert(99, ftAmplify);  // clamped to the end
  list.Insert(0, ftEchoDelay);
  auto names = [&] {
    std::u16string all;
    for (int i = 0; i < list.Count(); ++i) all += list.GetName(i) + u",";
    return all;
  };
  EXPECT_EQ(names(), u"Error,Equalizer,Dynamic Amplify,Compressor,Amplify,");
  list.Move(4, 0);
  EXPECT_EQ(names(), u"Amplify,Error,Equalizer,Dynamic Amplify,Compressor,");
  list.Delete(1);
  EXPECT_EQ(names(), u"Amplify,Equalizer,Dynamic Amplify,Compressor,");
  list.GetItem(2)->SetWindowShown(true);
  list.ResetShownWindows();
  EXPECT_FALSE(list.GetItem(2)->WindowShown());
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

// Disabled modules, whatever their settings, and entries without a module leave every width
// bit-identical.
TEST(FilterList, DisabledChainLeavesBuffersBitIdentical) {
  for (Format f : {Format{8, false, 2}, Format{16, false, 2}, Format{24, false, 6},
                   Format{32, false, 2}, Format{32, true, 2}}) {
    TDCFilterList list;
    list.Init(f.Stream());
    for (int code :
         {ftEqualizer, ftDynamicAmplify, ftCompressor, ftAmplify, ftParametricEQ, ftEchoDelay})
      list.Add(static_cast<TDCFilterType>(code));
    com::ComPtr<IDCEqualizer> eq;
    list.GetDSPInterface(0).As(eq);
    for (uint16_t b = 0; b < 200; ++b) eq->set_Band(0, b, 100);
    com::ComPtr<IDCCompressor> comp;
    list.GetDSPInterface(2).As(comp);
    comp->set_GainDB(12);
    com::ComPtr<IDCAmplify> amp;
    list.GetDSPInterface(3).As(amp);
    amp->set_Volume(0, 30000);
    auto buf =
        MakePcm(f, 5000, [&](int ch, int i) { return Sine(0.3 * f.Full(), 300 + 50 * ch, i); });
    const auto original = buf;
    Feed(list, buf);
    EXPECT_EQ(buf, original) << f.bits;
  }
}

// Amplify x10 then x0.1 clips in between; the other order does not. A move shows on the next
// buffer.
TEST(FilterList, OrderChangesTakeEffectOnTheNextBuffer) {
  const Format f{16, false, 1};
  TDCFilterList list;
  list.Init(f.Stream());
  for (int32_t volume : {100000, 1000}) {
    TDCFilterItem* item = list.Add(ftAmplify);
    com::ComPtr<IDCAmplify> amp;
    item->ControlInterface().As(amp);
    amp->set_Volume(0, volume);
    item->SetEnabled(true);
  }
  auto buf = MakePcm(f, 10, [](int, int) { return 10000.0; });
  Feed(list, buf);
  EXPECT_EQ(At(buf, f, 0, 9), 3276);
  list.Move(1, 0);
  buf = MakePcm(f, 10, [](int, int) { return 10000.0; });
  Feed(list, buf);
  EXPECT_EQ(At(buf, f, 0, 9), 10000);
}

// Init hands the format to the modules and clears their history; an entry added afterwards
// works with that format at once.
TEST(FilterList, InitAndFlushClearHistoryAndLateEntriesGetTheFormat) {
  const Format f{32, true, 1};
  for (bool flush_by_init : {true, false}) {
    TDCFilterList list;
    list.Init(f.Stream());
    list.Add(ftEqualizer)->SetEnabled(true);
    auto impulse = MakePcm(f, 1000, [](int, int i) { return i == 999 ? 1.0 : 0.0; });
    Feed(list, impulse);
    if (flush_by_init)
      list.Init(f.Stream());
    else
      list.Flush();
    auto next = MakePcm(f, 600, [](int, int) { return 0.0; });
    Feed(list, next);
    EXPECT_EQ(test::Peak(next, f, 0, 0, 600), 0.0);
  }
  TDCFilterList list;
  list.Init(f.Stream());
  list.Add(ftEqualizer)->SetEnabled(true);
  EXPECT_TRUE(list.Initialized());
  auto impulse = MakePcm(f, 600, [](int, int i) { return i == 0 ? 1.0 : 0.0; });
  Feed(list, impulse);
  EXPECT_NEAR(At(impulse, f, 0, 256), 1.0, 0.01);
}

// A float sample that is not a number must not stay in a module's memory (overlap tails, level
// window, filter history) and spoil everything after it.
TEST(FilterList, NaNSampleDoesNotPoisonLaterBuffers) {
  const Format f{32, true, 2};
  // A poisoned compressor level never rises above the threshold again: the loud sine would
  // then pass at 0.9 instead of being compressed.
  for (auto [code, most] : {std::pair{ftEqualizer, 0.91},
                            {ftCompressor, 0.8},
                            {ftParametricEQ, 0.95},
                            {ftDynamicAmplify, 0.91},
                            {ftAmplify, 0.91}}) {
    TDCFilterList list;
    list.Init(f.Stream());
    TDCFilterItem* item = list.Add(code);
    com::ComPtr<IDCParametricEQ> peq;
    if (item->ControlInterface().As(peq) == com::S_OK) peq->set_Gain(0, 6);
    item->SetEnabled(true);
    auto bad = MakePcm(f, 1000, [](int, int i) {
      return i == 500 ? std::nan("") : i == 600 ? 1e30 : Sine(0.9, 440, i);
    });
    Feed(list, bad);
    for (int b = 0; b < 5; ++b) {
      auto next = MakePcm(f, 4410, [&](int, int i) { return Sine(0.9, 440, 1000 + b * 4410 + i); });
      Feed(list, next);
      if (b < 4) continue;
      for (int i = 0; i < 4410; ++i)
        for (int ch = 0; ch < 2; ++ch) ASSERT_TRUE(std::isfinite(At(next, f, ch, i))) << code;
      EXPECT_GT(test::Peak(next, f, 0, 0, 4410), 0.3) << code;
      EXPECT_LT(test::Peak(next, f, 0, 0, 4410), most) << code;
    }
  }
}

// A host holding a module's interface keeps the module alive after its entry is gone.
TEST(FilterList, ModuleOutlivesItsEntryWhileReferenced) {
  TDCFilterList list;
  list.Add(ftCompressor);
  com::ComPtr<IDCCompressor> comp;
  list.GetDSPInterface(0).As(comp);
  list.Delete(0);
  EXPECT_EQ(comp->set_Ratio(3.0f), com::S_OK);
  float r = 0;
  comp->get_Ratio(&r);
  EXPECT_EQ(r, 3.0f);
}

// The streaming thread processes while the UI thread reshapes the chain and changes settings;
// under the sanitizers this catches unlocked access and entries freed in use.
TEST(FilterList, ProcessingWhileTheChainChanges) {
  const Format f{16, false, 2};
  TDCFilterList list;
  list.Init(f.Stream());
  list.Add(ftEqualizer);
  list.Add(ftDynamicAmplify);
  list.Add(ftCompressor);
  std::atomic<bool> stop{false};
  std::atomic<int> buffers{0};
  std::thread streaming([&] {
    auto buf = MakePcm(f, 2048, [](int, int i) { return Sine(8000, 440, i); });
    while (!stop.load()) {
      list.Process(buf.data(), static_cast<uint32_t>(buf.size()));
      ++buffers;
    }
  });
  std::mt19937 rng(9);
  for (int i = 0; i < 300 || buffers.load() < 100; ++i) {
    if (i % 10 == 0) std::this_thread::yield();
    const int n = list.Count();
    switch (rng() % 6) {
      case 0:
        list.Insert(static_cast<int>(rng() % (n + 1)), static_cast<TDCFilterType>(rng() % 22));
        break;
      case 1:
        if (n > 1) list.Delete(static_cast<int>(rng() % n));
        break;
      case 2:
        list.Move(static_cast<int>(rng() % (n + 1)), static_cast<int>(rng() % (n + 1)));
        break;
      case 3:
        if (auto* item = list.GetItem(static_cast<int>(rng() % (n + 1))))
          item->SetEnabled(rng() % 2);
        break;
      case 4: {
        com::ComPtr<IDCEqualizer> eq;
        if (com::SUCCEEDED(list.GetDSPInterface(static_cast<int>(rng() % (n + 1))).As(eq)))
          eq->set_Band(0, static_cast<uint16_t>(rng() % 1024),
                       static_cast<int8_t>(rng() % 200 - 100));
        break;
      }
      default:
        list.Init(f.Stream());
        break;
    }
  }
  stop.store(true);
  streaming.join();
  EXPECT_GE(buffers.load(), 100);

  // The churn leaves a consistent chain behind: every index up to Count holds an item, and a
  // chain whose modules are all switched off passes a buffer through bit for bit. (The races
  // themselves are what the sanitizer builds look for while the loop runs.)
  const int n = list.Count();
  ASSERT_GE(n, 1);
  for (int i = 0; i < n; ++i) {
    ASSERT_NE(list.GetItem(i), nullptr) << i;
    list.GetItem(i)->SetEnabled(false);
  }
  EXPECT_EQ(list.GetItem(n), nullptr);
  auto buf = MakePcm(f, 2048, [](int, int i) { return Sine(8000, 440, i); });
  const auto original = buf;
  list.Init(f.Stream());
  EXPECT_EQ(list.Process(buf.data(), static_cast<uint32_t>(buf.size())), buf.size());
  EXPECT_EQ(buf, original);
}

}  // namespace
}  // namespace tessaro::dsp
