// What tests and benchmarks look at inside a player: the graph of the open file, the renderer
// and the audio renderer, and how often the filter modules were loaded. The program itself
// never includes this.
#pragma once

#include "engine/player_graph.h"

namespace tessaro {

struct TPlayerTestAccess {
  static dshow::IFilterGraph2* Graph(const TDSPlayer& p) { return p.impl_->FGraph.Get(); }
  static video::TVideoRenderer* Renderer(const TDSPlayer& p) { return p.impl_->renderer; }
  static dshow::IBaseFilter* AudioRendererFilter(const TDSPlayer& p) { return p.impl_->DSnd.Get(); }
  static int ModuleLoads(const TDSPlayer& p) { return p.impl_->moduleLoads; }
};

}  // namespace tessaro
