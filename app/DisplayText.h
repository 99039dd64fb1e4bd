#pragma once

#include <QString>
#include <string_view>

// The text a pane shows for bytes from the network or a file: valid UTF-8 as the characters it
// encodes, and every byte that is not part of valid UTF-8 as the Latin-1 character of that
// byte, so that 8-bit texts read as they were meant and no byte turns into a replacement mark.
QString DisplayText(std::string_view bytes);
