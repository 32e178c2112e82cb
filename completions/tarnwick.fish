# fish completion for tarnwick: the command word first, then its options.
function __tarnwick_needs_command
    test (count (commandline -opc)) -eq 1
end

# Whether the command word, the first argument, is one of the given words.
function __tarnwick_command_is
    set -l tokens (commandline -opc)
    test (count $tokens) -ge 2; and contains -- $tokens[2] $argv
end

complete -c tarnwick -f
complete -c tarnwick -n __tarnwick_needs_command -a check -d 'Perform a password or hash breach check'
complete -c tarnwick -n __tarnwick_needs_command -a logs -d 'View your recent API usage logs'
complete -c tarnwick -n __tarnwick_needs_command -a plan -d 'Display your account plan & quota'
complete -c tarnwick -n __tarnwick_needs_command -a profile -d 'Display your account profile information'
# -x: each option takes a value, and no file name fits there.
complete -c tarnwick -n '__tarnwick_command_is check logs plan profile' -o a -x -d 'Your Tarnwick API key'
complete -c tarnwick -n '__tarnwick_command_is check' -o password -x -d 'Plain password'
complete -c tarnwick -n '__tarnwick_command_is check' -o sha1_hex -x -d 'SHA1 hex hash'
complete -c tarnwick -n '__tarnwick_command_is check' -o sha512_30 -x -d 'First 30 chars of SHA512 hash'
