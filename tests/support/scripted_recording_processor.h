// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "inbox/recording_processor.h"

#include <QMap>
#include <QStringList>

namespace voxlet::test {

// Notes each record it is given and answers from `settled` (true when absent).
class ScriptedRecordingProcessor : public RecordingProcessor
{
public:
    QStringList processed;
    QMap<QString, bool> settled;

    QCoro::Task<bool> processRecording(const cloud::Record& record) override
    {
        processed.append(record.recordID().recordName);
        co_return settled.value(record.recordID().recordName, true);
    }
};

} // namespace voxlet::test
