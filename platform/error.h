// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <stdexcept>

namespace voxlet {

// The base of every error the program throws: a domain and code that callers tell apart,
// and a localized description that may be shown to the user.
class Error : public std::runtime_error
{
public:
    Error(QString domain, int code, QString description)
        : std::runtime_error(description.toStdString())
        , m_domain(std::move(domain))
        , m_code(code)
        , m_description(std::move(description))
    {
    }

    const QString& domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString& localizedDescription() const { return m_description; }

private:
    QString m_domain;
    int m_code;
    QString m_description;
};

} // namespace voxlet
