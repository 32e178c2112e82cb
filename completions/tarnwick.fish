# fish completion for tarnwick: the command word first, then the options of
# that command, read the way the program reads them. An option takes one or
# two dashes and its value in the next word or after "="; given once, it is
# not offered again. Where the program stops reading options (a word that is
# no option, a lone "-", "--", a help switch, an option it does not know),
# nothing is offered, and nothing where a value goes.
function __tarnwick_candidates
    set -l args (commandline -opc)[2..-1]
    set -l cur (commandline -ct)
    if not set -q args[1]
        printf '%s\t%s\n' \
            check 'Perform a password or hash breach check' \
            logs 'View your recent API usage logs' \
            plan 'Display your account plan & quota' \
            profile 'Display your account profile information'
        return
    end
    set -l offered
    switch $args[1]
        case check
            set offered a password sha1_hex sha512_30
        case logs plan profile
            set offered a
        case '*'
            return
    end
    set -e args[1]

    while set -q args[1]
        set -l name
        switch $args[1]
            case - --
                return
            case '--*'
                set name (string sub -s 3 -- $args[1])
            case '-*'
                set name (string sub -s 2 -- $args[1])
            case '*'
                return
        end
        set -e args[1]
        # Every command word accepts all four options; help ends the reading.
        set -l given (string split -m 1 = -- $name)[1]
        contains -- $given a password sha1_hex sha512_30; or return
        if not string match -q -- '*=*' $name
            set -q args[1]; or return
            set -e args[1]
        end
        set -l i (contains -i -- $given $offered); and set -e offered[$i]
    end

    # Only an option can go here, and not one whose value is being typed.
    string match -q -r -- '^(-[^=]*)?$' $cur; or return
    set -l dashes -
    string match -q -- '--*' $cur; and set dashes --
    set -l names a password sha1_hex sha512_30 h help
    set -l texts 'Your Tarnwick API key' 'Plain password' 'SHA1 hex hash' 'First 30 chars of SHA512 hash' \
        'Print the option listing' 'Print the option listing'
    for name in $offered h help
        printf '%s%s\t%s\n' $dashes $name $texts[(contains -i -- $name $names)]
    end
end

# Options and their values are worked out by the function; no file fits anywhere.
complete -c tarnwick -f -a '(__tarnwick_candidates)'
