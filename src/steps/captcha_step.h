#pragma once

#include <string>

#include "client/http_client.h"
#include "steps/run_state.h"
#include "steps/step_window.h"

namespace gleaner {

// The marker that starts the captcha picture's address in a captcha page.
std::string captcha_marker(const std::string& captcha_base);

// Gets the site state.SiteIndex names ready for a claim: log, counter,
// purse, code field, pump, then the guarded request stretch (captcha POST,
// picture GET, pic.jpg, Image1, Sid). Only a missing site line fails out.
void captcha_getb(RunState& state, StepWindow& window, HttpClient& http, const std::string& marker);

}  // namespace gleaner
