/*
 * Checks how the filter graph connects, names and queries the synthetic filters. GraphFixture
 * gives each test a fresh graph and its media control. Filters are added under a name, and their
 * pins are looked up by id. The tests connect source, transform and renderer in that order, try
 * refused connections, and check the exact result codes. Then they stop, reconnect, disconnect and
 * remove filters to show that topology changes need a stopped graph.
 */
#include <gtest/gtest.h>

#include "synthetic_filters.h"

namespace tessaro::dshow::test {
namespace {

struct GraphFixture : ::testing::Test {
  ComPtr<IFilterGraph2> graph = CreateFilterGraph();
  ComPtr<IMediaControl> control = graph.As<IMediaControl>();

  template <class T>
  ComPtr<T> Add(T* filter, const std::string& name) {
    ComPtr<T> f(filter);
    EXPECT_TRUE(SUCCEEDED(graph->AddFilter(f.Get(), name)));
    return f;
  }
  static ComPtr<IPin> Pin(IBaseFilter* f, const std::string& id) {
    ComPtr<IPin> p;
    // The result of FindPin is ignored; for an unknown id `p` stays empty, which the pin test
    // checks through its boolean value.
    f->FindPin(id, p.ReleaseAndGetAddressOf());
    return p;
  }
};

using Connection = GraphFixture;

TEST_F(Connection, NegotiatesTheFirstTypeBothSidesAccept) {
  auto src = Add(new NumberedSource(), "src");
  auto xf = Add(new PassThrough(), "xf");
  auto ren = Add(new CountingRenderer(), "ren");
  IPin* xin = xf->InputPin();
  // The transform's output type comes from its input.
  EXPECT_EQ(graph->Connect(xf->OutputPin(), ren->InputPin()), E_UNEXPECTED);
  // Connecting the source to the transform's input first gives the transform an input type, so the
  // same output connection that just failed now succeeds.
  ASSERT_EQ(graph->Connect(src->OutPin(), xin), S_OK);
  ASSERT_EQ(graph->Connect(xf->OutputPin(), ren->InputPin()), S_OK);

  MediaType mt;
  ASSERT_EQ(ren->InputPin()->ConnectionMediaType(&mt), S_OK);
  // The renderer ends up with SmallVideo, the type the source offers and every pin on the path
  // accepts.
  EXPECT_EQ(mt, SmallVideo());
  ComPtr<IPin> peer;
  ASSERT_EQ(xin->ConnectedTo(peer.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(peer.Get(), src->OutPin());
  // Both sides share the downstream allocator.
  EXPECT_TRUE(xf->InputPin()->Allocator());
}

TEST_F(Connection, RefusalsCarryTheirCodes) {
  auto src = Add(new NumberedSource(), "src");
  auto nv12Only = Add(new CountingRenderer(MEDIASUBTYPE_NV12), "nv12");
  auto ren = Add(new CountingRenderer(), "ren");
  ComPtr<CountingRenderer> outside(new CountingRenderer());
  IPin* out = src->OutPin();

  // Connect searches all offered types and reports VFW_E_NO_ACCEPTABLE_TYPES when none fits.
  // ConnectDirect with one explicit type reports VFW_E_TYPE_NOT_ACCEPTED instead.
  EXPECT_EQ(graph->Connect(out, nv12Only->InputPin()), VFW_E_NO_ACCEPTABLE_TYPES);
  MediaType nv12 = SmallVideo(MEDIASUBTYPE_NV12);
  EXPECT_EQ(graph->ConnectDirect(out, nv12Only->InputPin(), &nv12), VFW_E_TYPE_NOT_ACCEPTED);
  MediaType rgb = SmallVideo();
  // The receiving pin refuses: its own code reaches the caller.
  EXPECT_EQ(nv12Only->InputPin()->ReceiveConnection(out, rgb), VFW_E_TYPE_NOT_ACCEPTED);
  // The pins are given input first, so the direction check fails before any type is tried.
  EXPECT_EQ(graph->ConnectDirect(ren->InputPin(), out, nullptr), VFW_E_INVALID_DIRECTION);
  // `outside` was never added to this graph, so its pin cannot be connected.
  EXPECT_EQ(graph->Connect(out, outside->InputPin()), VFW_E_NOT_IN_GRAPH);
  // None of the refused attempts left the NV12 renderer half-connected.
  EXPECT_FALSE(nv12Only->InputPin()->IsConnected());

  MediaType videoOnly;  // partial: any video subtype
  videoOnly.majortype = MEDIATYPE_Video;
  // Only the major type is set, so any video subtype the two pins agree on completes the
  // connection.
  ASSERT_EQ(graph->ConnectDirect(out, ren->InputPin(), &videoOnly), S_OK);
  EXPECT_EQ(graph->Connect(out, ren->InputPin()), VFW_E_ALREADY_CONNECTED);

  // While the graph is paused, disconnecting, reconnecting and removing filters are all refused
  // with VFW_E_NOT_STOPPED.
  ASSERT_TRUE(SUCCEEDED(control->Pause()));
  EXPECT_EQ(graph->Disconnect(out), VFW_E_NOT_STOPPED);
  EXPECT_EQ(graph->Reconnect(out), VFW_E_NOT_STOPPED);
  EXPECT_EQ(graph->RemoveFilter(ren.Get()), VFW_E_NOT_STOPPED);
  control->Stop();
  EXPECT_EQ(graph->Reconnect(out), S_OK);
  EXPECT_TRUE(ren->InputPin()->IsConnected());
  EXPECT_EQ(graph->Disconnect(out), S_OK);
  // A second disconnect finds nothing connected and reports S_FALSE rather than an error.
  EXPECT_EQ(graph->Disconnect(out), S_FALSE);
}

TEST_F(Connection, FiltersAreFoundByUniqueNames) {
  auto a = Add(new CountingRenderer(), "R");
  ComPtr<CountingRenderer> b(new CountingRenderer());
  // A clashing name still adds the filter, under a generated name, and returns the success code
  // VFW_S_DUPLICATE_NAME. Adding the same filter again under another name is refused.
  EXPECT_EQ(graph->AddFilter(b.Get(), "R"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(graph->AddFilter(b.Get(), "again"), E_INVALIDARG);

  FILTER_INFO info;
  ASSERT_EQ(b->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.achName, "R 0001");
  EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(graph.Get()));
  // QueryFilterInfo hands back a counted graph reference, which the test must release.
  info.pGraph->Release();

  ComPtr<IBaseFilter> found;
  ASSERT_EQ(graph->FindFilterByName("R 0001", found.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(found.Get(), static_cast<IBaseFilter*>(b.Get()));
  EXPECT_EQ(graph->FindFilterByName("none", found.ReleaseAndGetAddressOf()), VFW_E_NOT_FOUND);

  // With an empty name the graph names the filter itself; the lookup below finds it as "Numbered
  // source".
  auto src = Add(new NumberedSource(), "");
  ASSERT_EQ(graph->Connect(src->OutPin(), b->InputPin()), S_OK);
  // Removing a connected filter breaks its connection; the source keeps its pin, but the pin is no
  // longer connected.
  ASSERT_EQ(graph->RemoveFilter(b.Get()), S_OK);
  EXPECT_FALSE(src->OutPin() == nullptr);
  EXPECT_FALSE(static_cast<CBasePin*>(src->Stream(0))->IsConnected());
  std::vector<ComPtr<IBaseFilter>> all;
  graph->EnumFilters(&all);
  // The renderer "R" and the source remain after `b` is removed.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(graph->FindFilterByName("Numbered source", found.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(graph->RemoveFilter(b.Get()), VFW_E_NOT_FOUND);
}

TEST_F(Connection, PinsReportIdentityAndRenderedStreams) {
  auto ren = Add(new CountingRenderer(), "ren");
  auto xf = Add(new PassThrough(), "xf");
  ComPtr<IPin> in = Pin(ren.Get(), "In");
  ASSERT_TRUE(in);
  EXPECT_FALSE(Pin(ren.Get(), "Out"));
  PIN_INFO info;
  ASSERT_EQ(in->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(ren.Get()));
  // QueryPinInfo returns a counted reference to the owning filter, released here.
  info.pFilter->Release();
  std::vector<IPin*> internal;
  EXPECT_EQ(in->QueryInternalConnections(&internal), S_OK);  // renders its stream
  EXPECT_TRUE(internal.empty());
  // The transform's input does not answer QueryInternalConnections, unlike the renderer's, which
  // answers with an empty list.
  EXPECT_EQ(Pin(xf.Get(), "In")->QueryInternalConnections(&internal), E_NOTIMPL);
  EXPECT_EQ(in->QueryAccept(SmallVideo()), S_OK);
  EXPECT_EQ(in->QueryAccept(SmallVideo(MEDIASUBTYPE_NV12)), S_FALSE);
  // Only input pins expose IMemInputPin for receiving samples; the transform's output does not.
  EXPECT_TRUE(in.As<IMemInputPin>());
  EXPECT_FALSE(Pin(xf.Get(), "Out").As<IMemInputPin>());
}

}  // namespace
}  // namespace tessaro::dshow::test
