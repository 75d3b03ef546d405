#include "CommandLine.h"

#include "base/Catalogue.h"

#include <algorithm>
#include <vector>

namespace nv::cli
{
namespace
{
/** A command, whether it names an edition, and the options it takes. */
struct CommandForm
{
    const char* name;
    bool takesEdition;
    std::vector<const char*> options;
};

const CommandForm forms[] = {
    { "check", true, { "--beta", "--json", "--log FILE" } },
    { "install", true, { "--repair", "--beta", "--json", "--log FILE" } },
    { "update", false, { "--json", "--log FILE" } },
    { "uninstall", true, { "--json", "--log FILE" } },
    { "go-back", true, { "--json", "--log FILE" } },
    { "remove-copy", true, { "--json", "--log FILE" } },
    { "status", false, { "--json", "--log FILE" } },
    { "recover", false, { "--log FILE" } },
};

/** "--beta, --json and --log FILE". */
juce::String optionsOf (const CommandForm& form)
{
    juce::StringArray options (form.options.data(), (int) form.options.size());
    const auto last = options[options.size() - 1];
    options.remove (options.size() - 1);
    return options.isEmpty() ? last : options.joinIntoString (", ") + " and " + last;
}

bool takes (const CommandForm& form, const juce::String& option)
{
    return std::any_of (form.options.begin(), form.options.end(),
                        [&] (const char* taken)
                        { return juce::String (taken).upToFirstOccurrenceOf (" ", false, false) == option; });
}
} // namespace

ParsedCommandLine parseCommandLine (const juce::StringArray& args)
{
    if (args.isEmpty())
        return { std::nullopt, "no command given" };

    const auto& name = args[0];
    const auto* form =
        std::find_if (std::begin (forms), std::end (forms), [&] (const CommandForm& f) { return name == f.name; });

    if (form == std::end (forms))
        return { std::nullopt, "unknown command " + name.quoted() };

    CommandLine line;
    line.command = name;
    juce::StringArray operands;

    for (int i = 1; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        if (! arg.startsWith ("--") || ! takes (*form, arg))
        {
            operands.add (arg);
            continue;
        }

        if (arg == "--log")
        {
            if (i + 1 == args.size() || args[i + 1].isEmpty())
                return { std::nullopt, "--log needs a file" };

            if (line.logFile.isNotEmpty())
                return { std::nullopt, "--log names one file" };

            line.logFile = args[++i];
        }

        line.repair = line.repair || arg == "--repair";
        line.beta = line.beta || arg == "--beta";
        line.json = line.json || arg == "--json";
    }

    if (form->takesEdition)
    {
        if (operands.isEmpty() || operands[0].startsWith ("--"))
            return { std::nullopt, name + " needs an edition: Free or Premium" };

        const auto edition = editionNamed (operands[0]);

        if (! edition.has_value())
            return { std::nullopt, "unknown edition " + operands[0].quoted() + ": use Free or Premium" };

        line.edition = *edition;
        operands.remove (0);
    }

    if (operands.isEmpty())
        return { line, {} };

    if (! form->takesEdition)
        return { std::nullopt, name + " takes no arguments but " + optionsOf (*form) };

    return { std::nullopt,
             name + " takes one edition, " + optionsOf (*form) + ", not " + args.joinIntoString (" ", 1).quoted() };
}

const char* const usage =
    "usage: norvane-installer-cli check EDITION [--beta]\n"
    "                                             look up the newest signed release (EDITION: Free or Premium,\n"
    "                                             in any case); --beta takes betas as well, which an installed\n"
    "                                             beta does without it\n"
    "       norvane-installer-cli install EDITION [--repair] [--beta]\n"
    "                                             install or update an edition from its newest signed release;\n"
    "                                             --repair installs it again when it is up to date\n"
    "       norvane-installer-cli update          bring every installed edition to the newest release of its\n"
    "                                             channel, in this machine's turn of a rollout\n"
    "       norvane-installer-cli uninstall EDITION\n"
    "                                             remove what this installer installed of an edition (the\n"
    "                                             shared Rovenna stays while the other edition is installed)\n"
    "       norvane-installer-cli go-back EDITION\n"
    "                                             go back to the release installed before the last update, from\n"
    "                                             the copy this installer kept, once the service confirms that\n"
    "                                             Norvane has not withdrawn it\n"
    "       norvane-installer-cli remove-copy EDITION\n"
    "                                             remove the copies of an edition's packages kept for going back\n"
    "       norvane-installer-cli status          show what this installer installed, and where, and the keys\n"
    "                                             that vouch for it\n"
    "       norvane-installer-cli recover         finish or roll back an interrupted installation\n"
    "       norvane-installer-cli --version       print the installer's version\n"
    "options, after the command:\n"
    "  --json      (all but recover) print one JSON document on standard output\n"
    "              and the lines on standard error: {\"command\", \"ok\", \"installer\" (its version),\n"
    "              \"installation\": {\"pluginFolders\", \"service\", \"releaseKeys\": {\"root\", \"expired\"} or\n"
    "              {\"unreadable\"}, \"editions\": [{\"edition\", \"installed\", \"receipt\": null or {\"counts\",\n"
    "              \"version\", \"key\", \"why\"}, \"goBackTo\": null or {\"version\", \"bytes\"}}],\n"
    "              \"interruptedInstall\"}, what the command found or did\n"
    "              (\"release\" and \"installed\", \"outcome\", \"editions\", \"removed\"), and for a failure\n"
    "              \"failure\": {\"kind\": \"refused\", \"later\", \"cancelled\" or \"usage\", \"reason\", "
    "\"message\",\n"
    "              \"advice\" (what to do, or empty)}}\n"
    "  --log FILE  (every command) write the run's diagnostics file, as the window saves it, at the end of\n"
    "              the run whatever its outcome; one that cannot be written is said on standard error and\n"
    "              leaves the exit code as it was\n"
    "exit codes: 0 done; 1 refused or failed; 2 usage; 3 try again later (cannot connect, the service\n"
    "failing, an interrupted download, an audio application or another installation running, more new\n"
    "roots of release keys than one check takes);\n"
    "130 stopped by Ctrl+C with nothing changed (once changes are committed, Ctrl+C waits for their end);\n"
    "update exits with the worst of its editions' codes\n";
} // namespace nv::cli
