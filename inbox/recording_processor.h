// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/cloud/record.h"

#include <QCoro/QCoroTask>

namespace voxlet {

// Turns one fetched recording record into delivered text. The check cycle moves the zone's
// change token on only when every recording of a batch answered true.
class RecordingProcessor
{
public:
    virtual ~RecordingProcessor() = default;

    // True when the record needs no further fetch; false to see it again at the next check.
    // Never throws.
    virtual QCoro::Task<bool> processRecording(const cloud::Record& record) = 0;
};

} // namespace voxlet
