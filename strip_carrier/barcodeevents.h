#pragma once
// Events of the barcode readers' own statecharts, each sent by a reader to
// itself: the hand-held reader (17401, 17403), the internal reader (17402,
// 17404) and the internal reader's emulator (19401, 19404; 19402 and 19403
// are unused).
#include "oxf/OMEvent.h"

class evBarExtStartReceive : public OMModelEvent<17401> {};
class evBarIntStartReceive : public OMModelEvent<17402> {};
class evBarExtStop : public OMModelEvent<17403> {};
class evBarIntStop : public OMModelEvent<17404> {};
class evBarEmulStop : public OMModelEvent<19401> {};
class evBarEmulStartReceive : public OMModelEvent<19404> {};
