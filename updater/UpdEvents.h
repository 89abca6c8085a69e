#pragma once
// The updater's events (package 22); each is queued by the Updater to itself.
#include "oxf/OMEvent.h"

class evUpdAppStarted : public OMModelEvent<2201> {};  // the instrument program runs
class evUpdConfigFound : public OMModelEvent<2202> {}; // the update description can be opened
class evUpdError : public OMModelEvent<2203> {};       // a step failed
class evUpdSearch : public OMModelEvent<2204> {};      // begin to look for the medium
class evUpdDirsCreated : public OMModelEvent<2205> {}; // go on to the copy pass
class evUpdCopied : public OMModelEvent<2206> {};      // the copy pass is over
class evUpdNoUpdate : public OMModelEvent<2207> {};    // no medium after the last probe
