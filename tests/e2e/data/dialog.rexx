/* A dialogue through the monitor: says lines, pulls an answer from standard input. */
say 'What is your name?'
pull name
say 'Hello,' name'!'
exit 4
