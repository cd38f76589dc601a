#pragma once

// The signals' LCD key-picture seam (CmSignalServices: create, fill rows, render text, small
// text) filled with the key pictures of this folder. Installed at start-up.

/// Fills the LCD entries of the signal services, keeping every other entry as it is.
void InstallLcdPictureServices();
