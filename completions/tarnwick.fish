# fish completion for tarnwick: the command word first, then its options.
set -l tw_commands check logs plan profile
complete -c tarnwick -f
complete -c tarnwick -n "not __fish_seen_subcommand_from $tw_commands" -a check -d 'Perform a password or hash breach check'
complete -c tarnwick -n "not __fish_seen_subcommand_from $tw_commands" -a logs -d 'View your recent API usage logs'
complete -c tarnwick -n "not __fish_seen_subcommand_from $tw_commands" -a plan -d 'Display your account plan & quota'
complete -c tarnwick -n "not __fish_seen_subcommand_from $tw_commands" -a profile -d 'Display your account profile information'
complete -c tarnwick -n "__fish_seen_subcommand_from $tw_commands" -o a -r -d 'Your Tarnwick API key'
complete -c tarnwick -n "__fish_seen_subcommand_from check" -o password -r -d 'Plain password'
complete -c tarnwick -n "__fish_seen_subcommand_from check" -o sha1_hex -r -d 'SHA1 hex hash'
complete -c tarnwick -n "__fish_seen_subcommand_from check" -o sha512_30 -r -d 'First 30 chars of SHA512 hash'
complete -c tarnwick -n "__fish_seen_subcommand_from $tw_commands" -o help -d 'List the options'
