// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace voxlet {

class Sound
{
public:
    virtual ~Sound() = default;

    // The short sound that confirms a delivery; silent when there is no audio device.
    virtual void playConfirmation() = 0;
};

} // namespace voxlet
