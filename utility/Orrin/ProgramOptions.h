#pragma once

#include "Orrin/Singleton.h"

#include <boost/program_options.hpp>

namespace Orrin
{
// The program's options as parsed from its command line. No option is
// registered: options the description lacks are skipped, never refused.
class ProgramOptionsManager : public Singleton<ProgramOptionsManager, 0x80000000>
{
public:
    void Parse();
    const boost::program_options::variables_map& GetValues() const { return m_values; }

private:
    friend class Singleton<ProgramOptionsManager, 0x80000000>;
    ProgramOptionsManager();

    boost::program_options::options_description m_description;
    boost::program_options::variables_map m_values;
};
}
