/*
 * Records each trace message with its level while the object lives. A listener appends under the
 * recorder's own mutex, so a test may read with Lines, Texts, Count or Contains while other
 * threads still write. The listener is added with threshold 0 and removed in the destructor.
 */
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Orrin/Trace.h"

// Records every trace line with its level while it lives; threads may write
// while the test reads.
class TraceRecorder
{
public:
    struct Line
    {
        std::int32_t level;
        std::string text;
    };

    TraceRecorder()
    {
        auto listener = std::make_unique< Listener >( *this );
        // The raw pointer is kept only to remove the listener later; the manager owns it.
        m_listener = listener.get();
        Orrin::Trace::TraceManager::Instance().AddListener( std::move( listener ), 0 );
    }

    // RemoveListener hands the listener back, and the temporary owner deletes it here, before
    // m_lock and m_lines, which it refers to, are destroyed.
    ~TraceRecorder() { Orrin::Trace::TraceManager::Instance().RemoveListener( m_listener ); }

    TraceRecorder( const TraceRecorder& ) = delete;
    TraceRecorder& operator=( const TraceRecorder& ) = delete;

    std::vector< Line > Lines() const
    {
        std::lock_guard lock( m_lock );
        return m_lines;
    }

    std::vector< std::string > Texts() const
    {
        std::vector< std::string > texts;
        // Takes one locked copy first, so building the texts needs no lock.
        for( const Line& line : Lines() )
            texts.push_back( line.text );
        return texts;
    }

    std::size_t Count( std::string_view text ) const
    {
        std::lock_guard lock( m_lock );
        // Counts exact matches only; a line that merely contains the text is not counted.
        return std::count_if( m_lines.begin(), m_lines.end(), [ & ]( const Line& line ) { return line.text == text; } );
    }

    bool Contains( std::string_view text ) const { return Count( text ) > 0; }

private:
    class Listener : public Orrin::Trace::Listener
    {
    public:
        explicit Listener( TraceRecorder& owner )
            : m_owner( owner )
        {
        }
        void Write( std::int32_t level, std::string_view message ) override
        {
            // Runs on whichever thread traces; the owner's lock keeps it apart from the readers.
            std::lock_guard lock( m_owner.m_lock );
            m_owner.m_lines.push_back( { level, std::string( message ) } );
        }

    private:
        TraceRecorder& m_owner;
    };

    mutable std::mutex m_lock;
    std::vector< Line > m_lines;
    Listener* m_listener = nullptr;
};
