# OLDCPU.COM <cpu> <program> [args...]
#
# Runs <program> (full file name) as an older processor would show itself
# to it: <cpu> 86 (FLAGS bits 12-15 always read 1, as on an 8086 or 8088),
# 286 (always 0, as on a 286 in real mode) or V86 (always 0, as a 386 in
# virtual-8086 mode shows them under a monitor with IOPL below 3); 386
# leaves them as they are. It loads the program without starting it (EXEC
# AL=1), then runs it one instruction at a time with the trap flag: after
# each PUSHF it sets or clears those bits in the word the program pushed,
# and before each instruction it looks whether it is one an 8086 lacks
# (operand- or address-size prefix, FS/GS, 0Fh opcodes, the 186's
# additions). With 286 and V86 an SMSW AX (0F 01 E0) is not run but
# answered, as the trap comes before it: AX = FFF0h (a 286's MSW in real
# mode: PE clear) or 0011h (PE and ET set, a 386 in V86 mode; real mode
# cannot give PE), and tracing goes on behind it. Tracing stops after the
# first instruction an 8086 lacks (an answered SMSW aside) or after 4000
# instructions, and the program runs on untraced: on a real 8086 or 286 it
# would have crashed or run garbage there.
#
# Afterwards writes "traced n, smsw n, non-8086: ssss:oooo" (the SMSWs
# answered; the first instruction an 8086 lacks, or "none") and CR LF to
# standard output and ends with the program's exit code; 1 on a bad command
# line, 2 when its own work fails.

        .code16
        .include "tests/e2e/dos/helpers/start.inc"
        .include "tests/e2e/dos/helpers/exec.inc"
        .text
        .globl  _start
_start:
        cld
        keep_only_image_and_stack
        end_command_tail_with_cr
        mov     $token, %di
        call    get_token
        jc      usage
        movw    $0xF000, flags_or    # 8086: bits 12-15 set
        movw    $0xFFFF, flags_and
        cmpw    $'8' | '6' << 8, token
        je      cpu_known
        movw    $0, flags_or        # 286: bits 12-15 clear
        movw    $0x0FFF, flags_and
        movw    $0xFFF0, msw        # and SMSW answered: real mode
        cmpw    $'2' | '8' << 8, token
        je      1f
        movw    $0x0011, msw        # V86: bits 12-15 clear, PE set
        cmpw    $'V' | '8' << 8, token
        je      1f
        cmpw    $'v' | '8' << 8, token
        je      1f
        movw    $0, msw             # 386: as they are, SMSW run
        movw    $0xFFFF, flags_and
        cmpw    $'3' | '8' << 8, token
        jne     usage
1:      cmpb    $'6', token + 2
        jne     usage
cpu_known:
        mov     $program_name, %di
        call    get_token
        jc      usage
        copy_child_tail

        hook_vector 0x01, trap, old_int1
        push    %ds
        pop     %es

        set_exec_block child_tail
        exec_program 1
exec_return:
        # Here twice: once loaded, once the program has ended (its terminate
        # address is our return from EXEC).
        restore_after_exec
        cmpb    $0, started    # the flags of the second return mean nothing
        jne     ended
        jc      fail
        movb    $1, started

        # Start it as DOS would: current PSP the program's (EXEC AL=1 made
        # it so), DS = ES = its PSP, its stack with AX on top, trap flag on.
        # The first trap comes after its first instruction: look at that
        # one here.
        mov     $0x0302, %bx    # IF and TF
        push    %ds
        lds     exec_ip, %si
        call    inspect
        pop     %ds
        jnc     1f
        mov     exec_cs, %ax
        mov     %ax, bad_cs
        mov     exec_ip, %ax
        mov     %ax, bad_ip
        mov     $0x0202, %bx    # not traced at all
1:      mov     $0x62, %ah
        push    %bx
        int     $0x21
        mov     %bx, %dx
        pop     %bx
        # Its end comes back here: its terminate address is our return from
        # EXEC (not every DOS sets it so for EXEC AL=1).
        mov     %dx, %es
        movw    $exec_return, %es:0x0A
        mov     %cs, %es:0x0C
        cli
        mov     exec_ss, %ss
        mov     exec_sp, %sp
        pop     %ax
        push    %bx
        pushw   %cs:exec_cs
        pushw   %cs:exec_ip
        mov     %dx, %ds
        mov     %dx, %es
        iret

ended:
        push    %ds
        lds     old_int1, %dx
        mov     $0x2501, %ax
        int     $0x21
        pop     %ds
        mov     $text_buffer, %di
        mov     $traced_text, %si
        call    put_string
        mov     steps, %ax
        call    put_decimal
        mov     $smsw_text, %si
        call    put_string
        mov     smsw_answered, %ax
        call    put_decimal
        mov     $first_text, %si
        call    put_string
        cmpw    $0, bad_cs
        jne     1f
        cmpw    $0, bad_ip
        jne     1f
        mov     $none_text, %si
        call    put_string
        jmp     2f
1:      mov     bad_cs, %ax
        call    put_hex_word
        movb    $':', %al
        stosb
        mov     bad_ip, %ax
        call    put_hex_word
2:      call    put_line_end
        exit_with_text_and_child_code

# The instruction at DS:SI: notes a PUSHF for the next trap; CF set when
# an 8086 lacks it. AL and SI change.
inspect:
        lodsb
        cmp     $0x26, %al
        je      inspect
        cmp     $0x2E, %al
        je      inspect
        cmp     $0x36, %al
        je      inspect
        cmp     $0x3E, %al
        je      inspect
        cmp     $0xF0, %al
        je      inspect
        cmp     $0xF2, %al
        je      inspect
        cmp     $0xF3, %al
        je      inspect
        cmp     $0x9C, %al
        jne     1f
        movb    $1, %cs:last_was_pushf
1:      cmp     $0x0F, %al
        je      2f
        cmp     $0xC0, %al
        je      2f
        cmp     $0xC1, %al
        je      2f
        cmp     $0xC8, %al
        je      2f
        cmp     $0xC9, %al
        je      2f
        and     $0xF0, %al
        cmp     $0x60, %al
        je      2f
        clc
        ret
2:      stc
        ret

# Int 1, after each instruction of the program: BP+2 its IP, +4 CS, +6 FLAGS.
trap:
        push    %bp
        mov     %sp, %bp
        push    %ax
        push    %bx
        push    %si
        push    %ds
        # The instruction just done was a PUSHF: its word is right above our frame.
        cmpb    $0, %cs:last_was_pushf
        je      1f
        mov     %cs:flags_or, %ax
        or      %ax, 8(%bp)
        mov     %cs:flags_and, %ax
        and     %ax, 8(%bp)
1:      movb    $0, %cs:last_was_pushf
        incw    %cs:steps
        cmpw    $4000, %cs:steps
        jae     stop_tracing
next_instruction:
        lds     2(%bp), %si    # DS:SI the next instruction
        cmpw    $0, %cs:msw
        je      2f
        cmpw    $0x010F, (%si)
        jne     2f
        cmpb    $0xE0, 2(%si)
        jne     2f
        mov     %cs:msw, %ax   # SMSW AX: answered, not run
        mov     %ax, -2(%bp)   # the program's AX
        addw    $3, 2(%bp)
        incw    %cs:smsw_answered
        jmp     next_instruction
2:      call    inspect
        jnc     trap_done
not_8086:
        mov     4(%bp), %ax
        mov     %ax, %cs:bad_cs
        mov     2(%bp), %ax
        mov     %ax, %cs:bad_ip
stop_tracing:
        andw    $0xFEFF, 6(%bp)    # TF off: the program runs on untraced
trap_done:
        pop     %ds
        pop     %si
        pop     %bx
        pop     %ax
        pop     %bp
        iret

        .include "tests/e2e/dos/helpers/exit.inc"

        .include "tests/e2e/dos/helpers/text.inc"
        .include "tests/e2e/dos/helpers/put_hex.inc"

usage_text:
        .ascii  "usage: OLDCPU 86|286|V86|386 program [args...]\r\n"
usage_end:
traced_text:
        .asciz  "traced "
smsw_text:
        .asciz  ", smsw "
first_text:
        .asciz  ", non-8086: "
none_text:
        .asciz  "none"

saved_ss:       .word 0
saved_sp:       .word 0
old_int1:       .word 0, 0
flags_or:       .word 0
flags_and:      .word 0
steps:          .word 0
msw:            .word 0    # the MSW that SMSW AX reads; 0: SMSW runs
smsw_answered:  .word 0
bad_cs:         .word 0
bad_ip:         .word 0
started:        .byte 0
last_was_pushf: .byte 0

        exec_block_data
exec_sp:        .word 0    # filled in by EXEC AL=1
exec_ss:        .word 0
exec_ip:        .word 0
exec_cs:        .word 0

token:          .skip 128
program_name:   .skip 128
child_tail:     .skip 130
text_buffer:    .skip 80

        .balign 2
        .skip   512
stack_top:
image_end:
