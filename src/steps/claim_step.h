#pragma once

#include <string>

#include "client/http_client.h"
#include "steps/run_state.h"
#include "steps/step_window.h"

namespace gleaner {

// Submits the code for the current site, logs the outcome, advances
// SiteIndex and goes on to the next site's captcha step or the end message.
void bonus_getb(RunState& state, StepWindow& window, HttpClient& http, const std::string& marker);

}  // namespace gleaner
