#pragma once

// The components every configuration holds, which loading adds to a file that lacks them.

class CMatrix;

/// The default key picture in slot 0 of the picture pool and the system GPI (input 0, "NULL"),
/// each added where it is missing. A new configuration gets them too, so that it saves the same
/// bytes before and after a reload.
void EnsureBuiltInComponents(CMatrix& root);
