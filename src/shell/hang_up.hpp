#pragma once
// A terminal's hang-up (SIGHUP) ends the program as the session's stop signals do, unless it was started
// with nohup, which asks it to go on when its terminal closes.

namespace zx::shell {

// Whether SIGHUP ends the program: it was not ignored when the process started. Read once, at the first
// call, before the program takes the signal itself (which leaves it no longer ignored); call it before
// anything adds a SIGHUP source.
bool hang_up_ends_the_program();

}  // namespace zx::shell
