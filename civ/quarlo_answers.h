// Which frame answers which request. A request goes from a controller
// (E0 to EF) to a radio; the radio answers the controller with FB (done),
// FA (refused) or the request's own command, sub-command and whatever else
// names what was asked (a menu item's number), followed by the value. The
// window, the monitor and the statistics pair frames by this rule alone.
// Standard C++ only.
#pragma once

#include "civ/quarlo_support.h"

// A frame from a controller to one radio: not to all (00), not to another
// controller.
bool IsRequest(const TCivFrame& Frame);

// Whether Reply, from the radio the request went to and to its sender,
// answers Request. For a request to all (00) any device but the sender may
// answer.
bool Answers(const TCivFrame& Request, const TCivFrame& Reply);
